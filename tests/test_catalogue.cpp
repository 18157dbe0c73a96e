/*
 * Tests the command and reply catalogue. Each command kind is filled by a lambda, addressed to
 * sensor 1 and built into a buffer pre-filled with stale bytes. The header, payload, zero-filled
 * tail and returned checksum are then compared with expected bytes composed with the Cat, U16,
 * U32, F32, Text and Bytes helpers. Reply kinds are parsed from a Received buffer, which writes an
 * 8-byte header and payload over filler bytes. Those tests check the decoded fields, the refusal
 * of a foreign type, and how entry counts, strings and debug items are bounded. Build is also
 * expected to store its clamped counts and lengths back in the object.
 */
#include "protocol/catalogue.h"

#include "wire_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tav {
namespace {

using namespace tav::test;

// ---------------------------------------------------------------------------
// Commands: every kind, built as a transaction builds it (sensor 1).

struct CommandCase {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* name;
  std::function<uint16_t(uint8_t*)> build; // fills a command and builds it
  // Expected header bytes 3, 4, 5 and 1; length is the whole packet, so the payload spans length -
  // kPayloadOffset bytes.
  uint8_t type, sub, extra, length;
  Bytes payload; // bytes 8 .. length-1; missing tail bytes are zero
};

// Each call builds from a fresh C, so cases share nothing. The address is set after fill, so byte
// 2 of every built header is 0x01 whatever fill does. The result is the checksum Build returns.
template <class C>
std::function<uint16_t(uint8_t*)> Make(std::function<void(C&)> fill = nullptr) {
  return [fill](uint8_t* buffer) {
    C command;
    if (fill) fill(command);
    command.address = 1;
    return command.Build(buffer);
  };
}

// The name "Field-7" is shorter than cfgname, and the SEMBASE case expects it as a 24-byte text
// field between tavtype and spare.
BasicPar SampleBasic() {
  BasicPar b{};
  b.bpfiltersz = 0x0102;
  b.tavtype = 0x0304;
  std::strcpy(b.cfgname, "Field-7");
  b.spare = 0x05060708;
  return b;
}

TEST(CatalogueTest, EveryCommandBuildsItsBytes) {
  // One byte more than a full block, filled with i + 1, so every byte of a copied block differs
  // from its neighbours.
  uint8_t program[kProgramBlockMax + 1];
  for (size_t i = 0; i < sizeof program; ++i) program[i] = uint8_t(i + 1);
  RTMessage message{};
  // The 30 message bytes cycle through 'a'..'z'; the 31-byte case expects only these 30 on the
  // wire.
  for (int i = 0; i < 30; ++i) message.bytes[i] = uint8_t('a' + i % 26);

  const CommandCase cases[] = {
      {"EECHO", Make<EECHO>([](auto& c) { c.subCode = 5; }), 0x01, 5, 0, 8, {}},
      {"STATUS", Make<STATUS>(), 0x04, 0, 0, 8, {}},
      {"CURRENTS", Make<CURRENTS>([](auto& c) { c.extra = 20; }), 0x09, 0, 20, 8, {}},
      {"RECCFG", Make<RECCFG>([](auto& c) { c.extra = SYS_CFG_ALT; }), 0x0A, 1, 3, 8, {}},
      {"SAVCFG", Make<SAVCFG>([](auto& c) { c.extra = SYS_CFG_TMP; }), 0x0A, 2, 4, 8, {}},
      {"DELCFG", Make<DELCFG>([](auto& c) { c.extra = 255; }), 0x0A, 3, 255, 8, {}},
      {"CORE", Make<CORE>(), 0x0A, 0x04, 0x5D, 8, {}},
      {"RECCORECOM", Make<RECCORECOM>(), 0x0A, 0x11, 0x5D, 8, {}},
      {"SAVCORECOM", Make<SAVCORECOM>(), 0x0A, 0x12, 0x5D, 8, {}},
      {"RECCOREINFO", Make<RECCOREINFO>(), 0x0A, 0x21, 0x5D, 8, {}},
      {"SAVCOREINFO", Make<SAVCOREINFO>(), 0x0A, 0x22, 0x5D, 8, {}},
      {"GFWVERSION", Make<GFWVERSION>(), 0x0B, 0, 0, 8, {}},
      {"BAUD", Make<BAUD>([](auto& c) { c.extra = 2; }), 0x0C, 0, 2, 8, {}},
      {"SBAUD", Make<SBAUD>([](auto& c) { c.port = 2, c.option = 4, c.baud = 9600; }), 0x0D, 0, 0, 16,
       Cat({U16(2), U16(4), U32(9600)})},
      {"PROGD", Make<PROGD>([&](auto& c) {
         // The payload is block, blockChecksum, count, a 0xEEEE word, then the 3 data bytes, so
         // the length is 8 + 8 + 3 = 19.
         c.block = 7, c.blockChecksum = 0x1234, c.count = 3;
         std::memcpy(c.data, "\xAA\xBB\xCC", 3);
       }),
       0x0E, 0, 0, 19, Cat({U16(7), U16(0x1234), U16(3), U16(0xEEEE), {0xAA, 0xBB, 0xCC}})},
      {"PROGD full", Make<PROGD>([&](auto& c) {
         // A full block expects count 112 and length 8 + 8 + 112 = 128.
         c.block = 1, c.count = kProgramBlockMax;
         std::memcpy(c.data, program, kProgramBlockMax);
       }),
       0x0E, 0, 0, 128, Cat({U16(1), U16(0), U16(112), U16(0xEEEE), Bytes(program, program + 112)})},
      {"PROGD too long", Make<PROGD>([](auto& c) { c.block = 2, c.count = kProgramBlockMax + 1; }), 0x0E, 0, 0,
       16, Cat({U16(2), U16(0), U16(0), U16(0xEEEE)})},
      {"PROGC", Make<PROGC>([](auto& c) { c.blocks = 10, c.imageChecksum = 0xBEEF, c.imageSize = 1100; }), 0x0F,
       0, 0, 16, Cat({U16(10), U16(0xBEEF), U32(1100)})},
      {"GANCILLARY", Make<GANCILLARY>(), 0x10, 0, 0, 8, {}},
      {"SANCILLARY", Make<SANCILLARY>([](auto& c) {
         // hw takes payload bytes 0..11, 48 zero bytes follow, and adc takes bytes 60..71, giving
         // length 8 + 72 = 80.
         std::strcpy(c.record.hw, "HW2");
         std::strcpy(c.record.adc, "ADC-24");
       }),
       0x11, 0, 0, 80, Cat({Text("HW2", 12), Bytes(48, 0), Text("ADC-24", 12)})},
      {"GId", Make<GId>(), 0x12, 0, 0, 8, {}},
      // Length 11: the fourth id byte lies beyond the packet.
      {"SId", Make<SId>([](auto& c) { c.record = IdBlock{{1, 1, 1, 0}}; }), 0x13, 0, 0, 11, {1, 1, 1}},
      {"GHW", Make<GHW>(), 0x14, 0, 0, 8, {}},
      {"SHW", Make<SHW>([](auto& c) {
         // powerln lands at payload offset 36, after 12 bytes of integers, LH and 24 zero bytes; 8
         // trailing zeros make the length 56.
         c.record.nfs = 0x0A0B, c.record.spare = 0x0C0D, c.record.fs = 1000, c.record.LH = 1.0f;
         c.record.powerln = 50.0f;
       }),
       0x15, 0, 0, 56, Cat({U16(0x0A0B), U16(0x0C0D), U32(1000), F32(1.0f), Bytes(24, 0), F32(50.0f), Bytes(8, 0)})},
      {"GOPER", Make<GOPER>(), 0x16, 0, 0, 8, {}},
      {"SOPER", Make<SOPER>([](auto& c) {
         // spare[2] lands at payload bytes 30..31, after 4 + 4 + 2 + 20 bytes.
         c.record.txical = 2.5f, c.record.bpmeansz = 3, c.record.spare[2] = 0xABCD;
       }),
       0x17, 0, 0, 40, Cat({F32(2.5f), F32(0), U16(3), Bytes(20, 0), U16(0xABCD)})},
      {"TAVBASE", Make<TAVBASE>(), 0x18, 0, 0, 8, {}},
      {"SEMBASE", Make<SEMBASE>([](auto& c) { c.record = SampleBasic(); }), 0x19, 0, 0, 40,
       Cat({U16(0x0102), U16(0x0304), Text("Field-7", 24), U32(0x05060708)})},
      {"GFREQ", Make<GFREQ>([](auto& c) { c.subCode = 2, c.extra = 20; }), 0x1A, 2, 20, 8, {}},
      {"SFREQ", Make<SFREQ>([](auto& c) {
         c.subCode = 1;
         // The low bits of countByte give 3 entries and the bit at 5 is carried through, so the
         // byte is 0x23. The length is 8 + 4 + 3 * 2 = 18; an empty page builds only the 4 header
         // bytes, giving 12.
         c.page.total = 3, c.page.freqbase = 30, c.page.countByte = 3 | (1 << 5);
         c.page.freqs[0] = 33, c.page.freqs[1] = 99, c.page.freqs[2] = 299;
       }),
       0x1B, 1, 0, 18, Cat({{0, 3, 30, 0x23}, U16(33), U16(99), U16(299)})},
      {"SFREQ empty", Make<SFREQ>([](auto& c) { c.page.freqbase = 25; }), 0x1B, 0, 0, 12, {0, 0, 25, 0}},
      {"CORR", Make<CORR>([](auto& c) { c.subCode = 1, c.extra = 40; }), 0x1C, 1, 40, 8, {}},
      {"SCORR", Make<SCORR>([](auto& c) {
         c.subCode = 2;
         // The page header is first, total, third, countByte, then value and a zero word, then 2
         // ip/qd float pairs: 8 + 8 + 16 = 32.
         c.page.first = 20, c.page.total = 22, c.page.third = 2, c.page.countByte = 2, c.page.value = 12345;
         c.page.pairs[0] = {1.5f, -0.5f}, c.page.pairs[1] = {0.25f, 2.0f};
       }),
       0x1D, 2, 0, 32,
       Cat({{20, 22, 2, 2}, U16(12345), U16(0), F32(1.5f), F32(-0.5f), F32(0.25f), F32(2.0f)})},
      {"LOGUSB", Make<LOGUSB>([](auto& c) { c.subCode = 1; }), 0x24, 1, 0, 8, {}},
      {"EM", Make<EM>([](auto& c) { c.subCode = 1; }), 0x26, 1, 0, 8, {}},
      {"RT", Make<RT>([](auto& c) { c.subCode = 1, c.extra = 4; }), 0x27, 1, 4, 8, {}},
      {"SRTMSG", Make<SRTMSG>([&](auto& c) {
         c.extra = 2;
         // Only the first 3 message bytes are sent after their u16 count: 8 + 2 + 3 = 13.
         c.message = message;
         c.message.length = 3;
       }),
       0x28, 0, 2, 13, Cat({U16(3), {'a', 'b', 'c'}})},
      {"SRTMSG 31 bytes", Make<SRTMSG>([&](auto& c) {
         c.message = message;
         // 31 is above the limit, so the count is written as 30 and the packet is 8 + 2 + 30 = 40
         // bytes.
         c.message.length = 31;
       }),
       0x28, 0, 0, 40, Cat({U16(30), Bytes(message.bytes, message.bytes + 30)})},
      {"TSC", Make<TSC>([](auto& c) { c.values[1] = 0x0102, c.values[2] = 0x0304; }), 0x29, 0, 0, 16,
       Cat({U16(0), U16(0x0102), U16(0x0304), U16(0)})},
      {"STIME", Make<STIME>([](auto& c) {
         // 3723 is sent unchanged; the next case expects 90000 to go out as 3600, which is 90000 -
         // 86400.
         c.seconds = 3723, c.flag = 1, c.byte1 = 7, c.byte2 = 8, c.validity = 3;
       }),
       0x2A, 0, 0, 16, Cat({U32(3723), {1, 7, 8, 3}})},
      {"STIME past midnight", Make<STIME>([](auto& c) { c.seconds = 90000; }), 0x2A, 0, 0, 16,
       Cat({U32(3600), {0, 0, 0, 0}})},
      {"0x2B", Make<COMMAND2B>([](auto& c) { c.subCode = 9; }), 0x2B, 9, 0, 8, {}},
      {"TXRESET", Make<TXRESET>([](auto& c) { c.subCode = 1; }), 0x2D, 1, 0, 8, {}},
      {"GDEBUG", Make<GDEBUG>(), 0x2E, 0, 0, 8, {}},
      {"GTAC", Make<GTAC>(), 0x33, 0, 0, 8, {}},
      {"STAC", Make<STAC>([](auto& c) {
         c.subCode = 2;
         // modelType -2 goes out as 0xFFFE. The expected extra byte 1 is not set by fill, so the
         // kind's Build supplies it.
         c.record.modelType = -2, c.record.lowerLimit = 300, c.record.height = 1.5f;
       }),
       0x34, 2, 1, 32, Cat({U16(0xFFFE), U16(0), U32(300), U32(0), F32(1.5f), Bytes(8, 0)})},
      {"SADAS", Make<SADAS>([](auto& c) { c.subCode = 1; }), 0x36, 1, 0, 8, {}},
      {"power off", Make<POWEROFF>(), 0x44, 0, 0, 8, {}},
  };

  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[kPacketBufferSize];
    // The 0xA5 filler also shows any payload byte Build leaves unwritten.
    std::memset(buffer, 0xA5, sizeof buffer); // stale bytes must not leak into the packet
    const uint16_t checksum = c.build(buffer);

    // Header bytes 0..5: 0x47, packet length, address, type, sub-code, extra.
    const Bytes header(buffer, buffer + 6);
    EXPECT_EQ(header, (Bytes{0x47, c.length, 0x01, c.type, c.sub, c.extra}));
    Bytes payload = c.payload;
    // The expected payload is padded with zeros to the packet length, so every field a case leaves
    // unset must build as zero.
    payload.resize(c.length - kPayloadOffset, 0);
    EXPECT_EQ(Bytes(buffer + kPayloadOffset, buffer + c.length), payload);

    // Bytes 6..7 hold the checksum that Build also returns.
    EXPECT_EQ(GetU16(buffer + 6), checksum);
    uint8_t copy[kPacketBufferSize];
    std::memcpy(copy, buffer, c.length);
    // The checksum is recomputed over a copy whose checksum bytes are zero, so it must have been
    // computed with its own field zeroed.
    copy[6] = copy[7] = 0;
    EXPECT_EQ(checksum, PacketChecksum(copy, c.length));
  }
}

// Build writes its clamps back: message length 31 becomes 30 (packet 40), PROGD count 113 becomes
// 0 (packet 16), and 25 frequency entries become 20 with bit 0x40 kept, giving length 12 + 40 =
// 52.
TEST(CatalogueTest, BuildClampsAreKeptInTheObject) {
  uint8_t buffer[kPacketBufferSize] = {};
  SRTMSG message;
  message.message.length = 31;
  message.Build(buffer);
  EXPECT_EQ(message.message.length, 30);
  EXPECT_EQ(message.length, 40);

  PROGD block;
  block.count = 113;
  block.Build(buffer);
  EXPECT_EQ(block.count, 0);
  EXPECT_EQ(block.length, 16);

  SFREQ freqs;
  freqs.page.countByte = 0x40 | 25; // more entries than a page holds
  freqs.Build(buffer);
  EXPECT_EQ(buffer[kPayloadOffset + 3], 0x40 | 20);
  EXPECT_EQ(freqs.length, 12 + 2 * 20);
}

// ---------------------------------------------------------------------------
// Replies.

// A received packet in a 256-byte pool buffer, the rest of which holds stale
// bytes.
struct Received {
  uint8_t bytes[kPacketBufferSize];
  Received(uint8_t type, uint8_t length, const Bytes& payload, uint8_t sub = 0, uint8_t extra = 0,
           uint8_t address = 1) {
    // Stale 0x5A bytes beyond the packet expose a parser that reads past its length.
    std::memset(bytes, 0x5A, sizeof bytes);
    // The checksum bytes are left zero; the parse tests rely on the parsers not rejecting that.
    const uint8_t header[8] = {0x47, length, address, type, sub, extra, 0, 0};
    std::memcpy(bytes, header, 8);
    if (!payload.empty()) std::memcpy(bytes + 8, payload.data(), payload.size());
  }
};

TEST(CatalogueTest, AckCarriesStatusAndResult) {
  ACK ack;
  // The sub-code byte becomes result and the extra byte becomes status; 0 means the type matched.
  EXPECT_EQ(ack.Parse(Received(0x02, 8, {}, 7, 64).bytes), 0);
  EXPECT_EQ(ack.status, 64);
  EXPECT_EQ(ack.result, 7);
  EXPECT_EQ(ack.address, 1);
}

TEST(CatalogueTest, AnotherKindIsRefusedAndTheTypeCodeStays) {
  RFREQ freq;
  // A type-0x02 packet returns 1. typeCode stays 0x1A and the type seen is kept in receivedType.
  EXPECT_EQ(freq.Parse(Received(0x02, 8, {}, 0, 3).bytes), 1);
  EXPECT_EQ(freq.typeCode, 0x1A);
  EXPECT_EQ(freq.receivedType, 0x02);
  uint8_t buffer[kPacketBufferSize];
  freq.Build(buffer);
  EXPECT_EQ(buffer[3], 0x1A); // Build writes the kind's own type
}

TEST(CatalogueTest, FrequencyPages) {
  RFREQ freq;
  // countByte 0x63 holds 3 entries in its low bits and 3 in its top three bits; freqs[2] is the
  // third u16 after the 4 header bytes.
  ASSERT_EQ(freq.Parse(Received(0x1A, 16, Cat({{20, 23, 25, 0x63}, U16(11), U16(12), U16(13)})).bytes), 0);
  EXPECT_EQ(freq.page.first, 20);
  EXPECT_EQ(freq.page.total, 23);
  EXPECT_EQ(freq.page.freqbase, 25);
  EXPECT_EQ(freq.page.Entries(), 3);
  EXPECT_EQ(freq.page.countByte >> 5, 3);
  EXPECT_EQ(freq.page.freqs[2], 13);

  // 21 entries with switching mode 1: the mode stays, the entries go.
  ASSERT_EQ(freq.Parse(Received(0x1A, 56, {0, 21, 30, 0x35}).bytes), 0);
  // 0x35 is bit 5 plus 21 entries. 21 exceeds a page, so only the count bits are cleared, leaving
  // 0x20.
  EXPECT_EQ(freq.page.countByte, 0x20);
  EXPECT_EQ(freq.page.Entries(), 0);
}

TEST(CatalogueTest, CorrectionAndCurrentsPages) {
  // The same bytes serve both page kinds, so only the type byte decides which parser accepts them.
  const Bytes two = Cat({{0, 2, 1, 2}, U16(12345), U16(0), F32(1.25f), F32(-0.5f), F32(3.0f), F32(4.0f)});
  RCORR corr;
  ASSERT_EQ(corr.Parse(Received(0x1C, 32, two).bytes), 0);
  EXPECT_EQ(corr.page.Entries(), 2);
  EXPECT_EQ(corr.page.value, 12345);
  EXPECT_EQ(corr.page.pairs[0].ip, 1.25f);
  EXPECT_EQ(corr.page.pairs[0].qd, -0.5f);
  EXPECT_EQ(corr.page.pairs[1].qd, 4.0f);

  RCURRENTS currents;
  EXPECT_EQ(currents.typeCode, 0x09);
  EXPECT_EQ(currents.Parse(Received(0x1C, 32, two).bytes), 1); // a correction page is not a currents page
  ASSERT_EQ(currents.Parse(Received(0x09, 32, two).bytes), 0);
  EXPECT_EQ(currents.page.pairs[1].ip, 3.0f);

  // Counts of 21, 31 and 255 each exceed the page, and each leaves zero entries while the parse
  // still returns 0.
  for (uint8_t n : {21, 31, 255}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(corr.Parse(Received(0x1C, 176, {0, 30, 1, n}).bytes), 0);
    EXPECT_EQ(corr.page.Entries(), 0);
  }
}

TEST(CatalogueTest, StatusRecord) {
  // The surname bytes 'S','V',0,'x','y' are followed by 'z'. The characters after the NUL must not
  // appear in the record.
  const Bytes payload = Cat({U32(0x00000A01), U32(86399), U16(17), U16(2603), U16(5), {4, 9, 1, 0},
                             {'S', 'V', 0, 'x', 'y'}, {'z'}});
  RSTATUS status;
  // Address 0x81 is accepted and stored unchanged in address.
  ASSERT_EQ(status.Parse(Received(0x04, 32, payload, 0, 0, 0x81).bytes), 0); // also as a streaming record
  EXPECT_EQ(status.word, 0x0A01u);
  EXPECT_EQ(status.record.mdTime, 86399u);
  EXPECT_EQ(status.record.logSeqNum, 17);
  EXPECT_EQ(status.record.gpsDate, 2603);
  EXPECT_EQ(status.record.gpsStat, 5);
  EXPECT_EQ(status.record.gpsFixQ, 4);
  EXPECT_EQ(status.record.gpsSatN, 9);
  EXPECT_EQ(status.record.txtMode, 1);
  // The surname ends at its NUL; the record is always terminated.
  EXPECT_EQ(std::string(status.record.logSurname, 5), std::string("SV\0\0\0", 5));
  EXPECT_EQ(status.record.nul, 0);
  EXPECT_EQ(status.address, 0x81);
}

TEST(CatalogueTest, RecordReplies) {
  REMBASE basic;
  // 24 characters with no NUL: cfgname keeps 23 and ends with a NUL, as the expected string shows.
  Bytes name(24, 'n'); // 24 characters, no NUL
  ASSERT_EQ(basic.Parse(Received(0x18, 40, Cat({U16(8), U16(0x0102), name, U32(77)})).bytes), 0);
  EXPECT_EQ(basic.record.bpfiltersz, 8);
  EXPECT_EQ(basic.record.tavtype, 0x0102);
  EXPECT_EQ(std::string(basic.record.cfgname), std::string(23, 'n'));
  EXPECT_EQ(basic.record.spare, 77u);

  RBAUD baud;
  ASSERT_EQ(baud.Parse(Received(0x0C, 16, Cat({U16(2), U16(4), U32(9600)})).bytes), 0);
  EXPECT_EQ(baud.port, 2);
  EXPECT_EQ(baud.option, 4);
  EXPECT_EQ(baud.baud, 9600u);

  RHW hw;
  ASSERT_EQ(hw.Parse(Received(0x14, 56, Cat({U16(512), U16(9), U32(48000), F32(0.5f)})).bytes), 0);
  EXPECT_EQ(hw.record.nfs, 512);
  EXPECT_EQ(hw.record.spare, 9);
  EXPECT_EQ(hw.record.fs, 48000u);
  EXPECT_EQ(hw.record.LH, 0.5f);

  RFWVERSION fw;
  // Text fields of 24 bytes each, read back as NUL-terminated strings.
  ASSERT_EQ(fw.Parse(Received(0x0B, 56, Cat({Text("VOVIZ.230101", 24), Text("TAV-9", 24)})).bytes), 0);
  EXPECT_STREQ(fw.record.version, "VOVIZ.230101");
  EXPECT_STREQ(fw.record.ident, "TAV-9");

  RId id;
  ASSERT_EQ(id.Parse(Received(0x12, 16, {1, 2, 3, 4}).bytes), 0);
  EXPECT_EQ(id.record.id[3], 4);
}

// Each case places three u32 values, four bytes (the third is the kind, the fourth the count) and
// then the item data. items counts what was kept: kind 1 text, 2 u16, 3 u32, any other kind 0.
TEST(CatalogueTest, DebugItemsAreBounded) {
  struct Case {
    const char* name;
    uint8_t kind, count;
    Bytes data;
    uint16_t items;
  };
  // A 232nd character that must never be kept: text items stop at 231.
  Bytes longText(231, 't');
  longText.push_back('!'); // would be character 232
  const Case cases[] = {
      {"text with count", 1, 5, {'a', 'b', 'c', 'd', 'e', 'f'}, 5},
      {"text count stops at NUL", 1, 5, {'a', 'b', 0, 'd', 'e'}, 2},
      {"text to NUL", 1, 0, {'h', 'e', 'l', 'l', 'o', 0, 'x'}, 5},
      {"text without NUL", 1, 0, Bytes(200, 'q'), 127},
      {"text count beyond the record", 1, 255, longText, 231},
      {"u16", 2, 3, Cat({U16(1), U16(2), U16(3), U16(4)}), 3},
      {"u16 beyond the record", 2, 200, Bytes(232, 1), 116},
      {"u32 beyond the record", 3, 255, Bytes(232, 2), 58},
      {"other kind", 7, 9, Bytes(10, 3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RDEBUG debug;
    // The data starts at payload offset 16, after 12 bytes of values and the 4 byte fields.
    const Bytes payload = Cat({U32(11), U32(22), U32(33), {5, 6, c.kind, c.count}, c.data});
    ASSERT_EQ(debug.Parse(Received(0x2E, 248, payload).bytes), 0);
    EXPECT_EQ(debug.value[0], 11u);
    EXPECT_EQ(debug.value[2], 33u);
    EXPECT_EQ(debug.byte[2], c.kind);
    EXPECT_EQ(debug.byte[3], c.count);
    EXPECT_EQ(debug.items, c.items);
    if (c.kind == 1) {
      // Kept text is NUL-terminated, so strlen equals items. This is checked only for text cases.
      EXPECT_EQ(std::strlen(debug.data.text), c.items);
      EXPECT_EQ(std::memcmp(debug.data.text, c.data.data(), c.items), 0);
    }
  }
  RDEBUG words;
  // A u32 item at payload offset 20, inside a 40-byte packet, is read as data.u32[1].
  ASSERT_EQ(words.Parse(Received(0x2E, 40, Cat({U32(0), U32(0), U32(0), {0, 0, 3, 2}, U32(7), U32(0xDEADBEEF)})).bytes), 0);
  EXPECT_EQ(words.data.u32[1], 0xDEADBEEFu);
}

} // namespace
} // namespace tav
