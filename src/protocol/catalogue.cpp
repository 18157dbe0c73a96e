/*
 * Encodes the payloads of the host's commands and decodes the payloads of the instrument's
 * replies. Each Build writes its fields little-endian after the 8-byte header, sets length from
 * the clamped count, and then calls COMMAND::Build, which fills the header and checksum. Each
 * Parse decodes its payload first and clamps received counts to the arrays they fill. It then
 * returns RESPONSE::Parse, whose result tells whether the packet was of this type.
 */
#include "protocol/catalogue.h"

#include <algorithm>
#include <iterator>

namespace tav {

namespace {

// Length of the text at p, at most bound.
size_t TextLength(const void* p, size_t bound) {
  // If no NUL lies within bound bytes, the whole bound is the length.
  const char* s = static_cast<const char*>(p);
  return size_t(std::find(s, s + bound, '\0') - s);
}

// SBAUD and PROGC share this layout: u16 at payload offset 0, u16 at offset 2, then u32 at offset
// 4.
void PutPortRate(uint8_t* payload, uint16_t first, uint16_t second, uint32_t third) {
  PutU16(payload, first);
  PutU16(payload + 2, second);
  PutU32(payload + 4, third);
}

} // namespace

uint16_t SBAUD::Build(uint8_t* buffer) {
  PutPortRate(buffer + payloadOffset, port, option, baud);
  length = fixedLength;
  return COMMAND::Build(buffer);
}

uint16_t PROGC::Build(uint8_t* buffer) {
  PutPortRate(buffer + payloadOffset, blocks, imageChecksum, imageSize);
  length = fixedLength;
  return COMMAND::Build(buffer);
}

uint16_t PROGD::Build(uint8_t* buffer) {
  // An oversize count becomes 0, so the packet carries only the 8-byte block header and no data.
  if (count > kProgramBlockMax) count = 0;
  uint8_t* p = buffer + payloadOffset;
  PutU16(p, block);
  PutU16(p + 2, blockChecksum);
  PutU16(p + 4, count);
  PutU16(p + 6, marker);
  std::memcpy(p + 8, data, count);
  // For example, a full block of 112 bytes gives 8 + 8 + 112 = 128.
  length = uint8_t(payloadOffset + 8 + count);
  return COMMAND::Build(buffer);
}

uint16_t SFREQ::Build(uint8_t* buffer) {
  // Only the entry count in bits 0-4 is clamped to 20; the switching-mode bits 5-7 are kept.
  if (page.Entries() > kPageEntries) page.countByte = uint8_t((page.countByte & 0xE0) | kPageEntries);
  const int n = page.Entries();
  uint8_t* p = buffer + payloadOffset;
  p[0] = page.first;
  p[1] = page.total;
  p[2] = page.freqbase;
  p[3] = page.countByte;
  for (int i = 0; i < n; ++i) PutU16(p + 4 + 2 * i, page.freqs[i]);
  // With 20 entries this is 8 + 4 + 40 = 52 bytes.
  length = uint8_t(payloadOffset + 4 + 2 * n);
  return COMMAND::Build(buffer);
}

uint16_t SCORR::Build(uint8_t* buffer) {
  // This clamp replaces the whole count byte with 20.
  if (page.Entries() > kPageEntries) page.countByte = kPageEntries;
  const int n = page.Entries();
  uint8_t* p = buffer + payloadOffset;
  p[0] = page.first;
  p[1] = page.total;
  p[2] = page.third;
  p[3] = page.countByte;
  PutU16(p + 4, page.value);
  PutU16(p + 6, page.value2);
  for (int i = 0; i < n; ++i) {
    PutF32(p + 8 + 8 * i, page.pairs[i].ip);
    PutF32(p + 12 + 8 * i, page.pairs[i].qd);
  }
  // Each entry takes 8 bytes (two floats), so 20 entries give 8 + 8 + 160 = 176.
  length = uint8_t(payloadOffset + 8 + 8 * n);
  return COMMAND::Build(buffer);
}

uint16_t SRTMSG::Build(uint8_t* buffer) {
  // The count is clamped to the size of RTMessage::bytes, so the copy below cannot read past the
  // message.
  if (message.length > kRTMessageMax) message.length = kRTMessageMax;
  uint8_t* p = buffer + payloadOffset;
  PutU16(p, message.length);
  std::memcpy(p + 2, message.bytes, message.length);
  length = uint8_t(payloadOffset + 2 + message.length);
  return COMMAND::Build(buffer);
}

uint16_t TSC::Build(uint8_t* buffer) {
  // The four values fill payload bytes 0-7, which is exactly the fixed length of 16.
  for (int i = 0; i < 4; ++i) PutU16(buffer + payloadOffset + 2 * i, values[i]);
  length = fixedLength;
  return COMMAND::Build(buffer);
}

uint16_t STIME::Build(uint8_t* buffer) {
  uint8_t* p = buffer + payloadOffset;
  // For example, 90000 seconds is sent as 3600.
  PutU32(p, seconds % kSecondsPerDay);
  p[4] = flag;
  p[5] = byte1;
  p[6] = byte2;
  p[7] = validity;
  length = fixedLength;
  return COMMAND::Build(buffer);
}

int ACK::Parse(const uint8_t* packet) {
  // The header is parsed first here because both results come from header bytes 4 and 5.
  const int r = RESPONSE::Parse(packet);
  result = subCode;
  status = extra;
  return r;
}

int REMBASE::Parse(const uint8_t* packet) {
  const int r = RecordReply::Parse(packet);
  // The last byte is forced to NUL whatever was received, so the name can be used as a C string.
  record.cfgname[sizeof record.cfgname - 1] = '\0';
  return r;
}

int RBAUD::Parse(const uint8_t* packet) {
  const uint8_t* p = packet + payloadOffset;
  port = GetU16(p);
  option = GetU16(p + 2);
  baud = GetU32(p + 4);
  return RESPONSE::Parse(packet);
}

int RSTATUS::Parse(const uint8_t* packet) {
  const uint8_t* p = packet + payloadOffset;
  word = GetU32(p);
  // The status record follows the 32-bit status word and is copied byte for byte.
  std::memcpy(&record, p + 4, sizeof record);
  // The surname ends at its first NUL; what follows is not part of it.
  const size_t n = TextLength(record.logSurname, sizeof record.logSurname);
  // When the surname has no NUL, n equals the field size and nothing is cleared.
  std::memset(record.logSurname + n, 0, sizeof record.logSurname - n);
  record.nul = '\0';
  return RESPONSE::Parse(packet);
}

int RFREQ::Parse(const uint8_t* packet) {
  const uint8_t* p = packet + payloadOffset;
  page.first = p[0];
  page.total = p[1];
  page.freqbase = p[2];
  page.countByte = p[3];
  // Masking with 0xE0 sets the entry count to 0 and keeps the mode bits, so no frequencies are
  // read.
  if (page.Entries() > kPageEntries) page.countByte &= 0xE0;
  for (int i = 0; i < page.Entries(); ++i) page.freqs[i] = GetU16(p + 4 + 2 * i);
  return RESPONSE::Parse(packet);
}

int RCORR::Parse(const uint8_t* packet) {
  const uint8_t* p = packet + payloadOffset;
  page.first = p[0];
  page.total = p[1];
  page.third = p[2];
  // An out-of-range count becomes 0, so the pairs keep their earlier values and none are read.
  page.countByte = p[3] > kPageEntries ? 0 : p[3];
  page.value = GetU16(p + 4);
  page.value2 = GetU16(p + 6);
  for (int i = 0; i < page.Entries(); ++i) {
    page.pairs[i].ip = GetF32(p + 8 + 8 * i);
    page.pairs[i].qd = GetF32(p + 12 + 8 * i);
  }
  return RESPONSE::Parse(packet);
}

int RDEBUG::Parse(const uint8_t* packet) {
  const uint8_t* p = packet + payloadOffset;
  // Three u32 values at payload offsets 0, 4 and 8, then four bytes at offset 12; the items start
  // at offset 16.
  for (int i = 0; i < 3; ++i) value[i] = GetU32(p + 4 * i);
  std::memcpy(byte, p + 12, sizeof byte);
  const uint8_t* items8 = p + 16;
  const uint8_t kind = byte[2];
  const uint8_t count = byte[3];
  items = 0;
  switch (kind) {
  case 1: {
    // count characters, or without a count the text up to its NUL; always
    // stored NUL-terminated.
    const size_t bound = count > 0 ? std::min<size_t>(count, sizeof data.text - 1) : kDebugTextNoCount;
    const size_t n = TextLength(items8, bound);
    std::memcpy(data.text, items8, n);
    data.text[n] = '\0';
    items = uint16_t(n);
    break;
  }
  case 2:
    // Items beyond the array are not decoded; the header's static_assert keeps these reads inside
    // the packet buffer.
    items = std::min<uint16_t>(count, std::size(data.u16));
    for (int i = 0; i < items; ++i) data.u16[i] = GetU16(items8 + 2 * i);
    break;
  case 3:
    items = std::min<uint16_t>(count, std::size(data.u32));
    for (int i = 0; i < items; ++i) data.u32[i] = GetU32(items8 + 4 * i);
    break;
  // For an unknown kind, items stays 0 and data keeps its earlier contents.
  default:
    break;
  }
  return RESPONSE::Parse(packet);
}

} // namespace tav
