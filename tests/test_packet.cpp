/*
 * Tests packet framing in COMMAND and RESPONSE. Build fills the 8-byte header and returns the
 * checksum: start byte 0x47, length, address, type, sub-code, a zero byte, then the checksum with
 * its low byte first. The checksum adds the packet as little-endian 16-bit words, folds carries
 * back in and complements the result; a trailing odd byte is left out. Parse copies every header
 * field, then checks the start byte before the type. FILLED puts payload bytes under the checksum.
 */
#include "protocol/command.h"

#include <gtest/gtest.h>

#include <vector>

namespace tav {
namespace {

// A 16-byte kind whose payload is eight 0xFF bytes.
class FILLED : public COMMAND {
public:
  // Length 16, type 0x0D: eight header bytes, then the payload from payloadOffset.
  FILLED() : COMMAND(16, 0x0D) {}
  uint16_t Build(uint8_t* buffer) override {
    for (int i = 0; i < 8; ++i) buffer[payloadOffset + i] = 0xFF;
    return COMMAND::Build(buffer);
  }
};

struct BuildCase {
  uint8_t type;
  uint8_t subCode;
  bool filled;
  std::vector<uint8_t> header; // bytes 0-7 as sent
  uint16_t checksum;
};

TEST(PacketTest, BuildWritesTheHeaderAndItsChecksum) {
  // Worked: words 0x0847, 0x0101 and 0x0005 sum to 0x094D, whose complement 0xF6B2 is sent as B2
  // F6.
  const BuildCase cases[] = {
      {0x01, 0x05, false, {0x47, 0x08, 0x01, 0x01, 0x05, 0x00, 0xB2, 0xF6}, 0xF6B2},
      {0x1A, 0x00, false, {0x47, 0x08, 0x01, 0x1A, 0x00, 0x00, 0xB7, 0xDD}, 0xDDB7},
      // Words sum above 0xFFFF: the carries are folded back in.
      {0x0D, 0x00, true, {0x47, 0x10, 0x01, 0x0D, 0x00, 0x00, 0xB7, 0xE2}, 0xE2B7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FILLED filled;
    COMMAND plain(8, c.type, c.subCode);
    COMMAND& cmd = c.filled ? static_cast<COMMAND&>(filled) : plain;
    cmd.address = 1;
    uint8_t buffer[kPacketBufferSize] = {};
    // Filled case: 0x1047 + 0x0D01 + 4 × 0xFFFF = 0x41D44; folding gives 0x1D44 + 4 = 0x1D48,
    // complemented 0xE2B7.
    EXPECT_EQ(cmd.Build(buffer), c.checksum);
    EXPECT_EQ(cmd.checksum, c.checksum);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), c.header);
  }
}

TEST(PacketTest, ChecksumOfShortAndOddLengths) {
  uint8_t buffer[kPacketBufferSize] = {};
  COMMAND empty(0, 0x01);
  EXPECT_EQ(empty.Build(buffer), 0); // length 0: no complement
  COMMAND one(1, 0x01);
  EXPECT_EQ(one.Build(buffer), 0xFFFF); // no whole word
  // PacketChecksum gives 0xFFFF for length 0, so the 0 for an empty packet comes from Build.
  EXPECT_EQ(PacketChecksum(buffer, 0), 0xFFFF);

  // An odd last byte is left out of the sum.
  uint8_t data[11] = {0x47, 0x0B, 0x01, 0x02, 0x03, 0x04, 0, 0, 0x10, 0x20, 0x30};
  const uint16_t ten = PacketChecksum(data, 10);
  EXPECT_EQ(PacketChecksum(data, 11), ten);
  data[10] = 0xEE;
  EXPECT_EQ(PacketChecksum(data, 11), ten);
  EXPECT_NE(PacketChecksum(data, 9), ten); // byte 8 counts in a 10-byte sum only
  EXPECT_EQ(PacketChecksum(data, 9), PacketChecksum(data, 8));
}

TEST(PacketTest, ParseReportsTypeAndStartByte) {
  const uint8_t ok[8] = {0x47, 0x10, 0x01, 0x1A, 0x07, 0x09, 0x34, 0x12};
  const uint8_t other[8] = {0x47, 0x08, 0x81, 0x1B, 0x00, 0x00, 0x00, 0x00};
  const uint8_t bad[8] = {0x46, 0x10, 0x01, 0xAB, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const uint8_t* packet;
    int result;
    const char* printed;
  } cases[] = {
      {ok, kParseOk, ""},
      {other, kParseOtherType, ""},
      {bad, kParseBadStart, "DSPCOM_STARTBYTE error16,AB,1\n\r"},
  };
  for (const auto& c : cases) {
    RESPONSE reply(8, 0x1A);
    testing::internal::CaptureStdout();
    EXPECT_EQ(reply.Parse(c.packet), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    // The header fields are copied before any test.
    EXPECT_EQ(reply.length, c.packet[1]);
    EXPECT_EQ(reply.address, c.packet[2]);
    EXPECT_EQ(reply.receivedType, c.packet[3]);
    EXPECT_EQ(reply.subCode, c.packet[4]);
    EXPECT_EQ(reply.extra, c.packet[5]);
    EXPECT_EQ(reply.checksum, GetU16(c.packet + 6));
  }
}

TEST(PacketTest, BuildWritesItsOwnTypeAfterParsingAnother) {
  const uint8_t other[8] = {0x47, 0x08, 0x01, 0x33, 0x00, 0x00, 0x00, 0x00};
  RESPONSE reply(8, 0x1A);
  // receivedType is now 0x33; Build still writes the type the reply was made with.
  ASSERT_EQ(reply.Parse(other), kParseOtherType);
  uint8_t buffer[kPacketBufferSize] = {};
  reply.Build(buffer);
  EXPECT_EQ(buffer[3], 0x1A);
}

} // namespace
} // namespace tav
