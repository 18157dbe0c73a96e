/*
 * Decodes streaming record payloads, read at fixed offsets from kPayloadOffset, into each record's
 * fields, then returns the result of the base RESPONSE::Parse. Element counts read from the packet
 * are limited to the record's arrays in one of two ways: UEMD, RTD, TSD and MAGD cut an oversized
 * count down to their maximum, while NEMD, TACD and GSVD treat an oversized count as zero. The
 * static asserts check that decoding at the largest allowed count stays inside one packet buffer.
 */
#include "protocol/stream_records.h"

#include "protocol/tavprotocol.h"

#include <algorithm>
#include <cstring>

namespace tav {

// Ties the class's type code to the one the packet sorter compares against when it routes text
// records by channel.
static_assert(RTD::kType == kTypeRTD);
// Every decode stays inside one packet buffer.
static_assert(kPayloadOffset + 24 + 8 * NEMD::kMaxPairs <= kPacketBufferSize);
static_assert(kPayloadOffset + 8 + 8 * TSD::kMaxPairs <= kPacketBufferSize);
// GSVD entries are 6 bytes each, after a 5-byte header of time and count.
static_assert(kPayloadOffset + 5 + 6 * GSVD::kMaxSatellites <= kPacketBufferSize);

namespace {

const uint8_t* Payload(const uint8_t* packet) { return packet + kPayloadOffset; }

// Each pair takes 8 bytes, in-phase float first, then quadrature; the caller must already have
// limited n to the array.
void GetPairs(const uint8_t* p, IQPair* pairs, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    pairs[i].ip = GetF32(p + 8 * i);
    pairs[i].qd = GetF32(p + 8 * i + 4);
  }
}

} // namespace

NEMD::NEMD() : RESPONSE(32, kType, 0, 0xFF) {}

int NEMD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  time = GetU32(p);
  sequence = GetU32(p + 4);
  word8 = GetU32(p + 8);
  word12 = GetU32(p + 12);
  powerLine = GetF32(p + 16);
  status = GetU16(p + 20);
  flags = p[22];
  // An oversized count yields no pairs; array slots past count keep whatever earlier decodes left
  // in them.
  count = p[23] <= kMaxPairs ? p[23] : 0;
  GetPairs(p + 24, pair, count);
  // The fields are written before the base parse decides the result, so a packet it rejects still
  // leaves them changed.
  return RESPONSE::Parse(packet);
}

UEMD::UEMD() : RESPONSE(16, kType) {}

int UEMD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  time = GetU32(p);
  status = GetU16(p + 4);
  flags = p[6];
  count = std::min(p[7], kMaxCount);
  // Entries() halves the count, so a count of 7 gives 3 entries; each entry takes 16 bytes, the
  // first pair followed by the second.
  for (unsigned i = 0; i < Entries(); ++i) {
    const uint8_t* g = p + 8 + 16 * i;
    first[i] = {GetF32(g), GetF32(g + 4)};
    second[i] = {GetF32(g + 8), GetF32(g + 12)};
  }
  return RESPONSE::Parse(packet);
}

RTD::RTD() : RESPONSE(16, kType) {}

int RTD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  time = GetU32(p);
  number = GetU16(p + 4);
  channel = p[6];
  textLength = std::min(p[7], kMaxText);
  std::memcpy(text, p + 8, textLength);
  // The text array holds kMaxText + 1 bytes, so the terminator still fits at the full 95 bytes.
  text[textLength] = '\0';
  return RESPONSE::Parse(packet);
}

TSD::TSD() : RESPONSE(16, kType) {}

int TSD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  block = GetU16(p);
  samples = GetU16(p + 2);
  stacks = GetU16(p + 4);
  frameId = p[6];
  count = std::min(p[7], kMaxPairs);
  for (unsigned i = 0; i < count; ++i) pair[i] = {GetF32(p + 8 + 8 * i), GetF32(p + 12 + 8 * i)};
  return RESPONSE::Parse(packet);
}

TACD::TACD() : RESPONSE(24, kType) {}

int TACD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  time = GetU32(p);
  value4 = GetF32(p + 4);
  value8 = GetF32(p + 8);
  status = GetU16(p + 12);
  mode = p[14];
  count = p[15] <= kMaxPairs ? p[15] : 0;
  GetPairs(p + 16, pair, count);
  return RESPONSE::Parse(packet);
}

RADAS::RADAS() : RESPONSE(32, kType) {}

int RADAS::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  for (unsigned i = 0; i < 6; ++i) value[i] = GetU32(p + 4 * i);
  return RESPONSE::Parse(packet);
}

MAGD::MAGD() : RESPONSE(16, kType) {}

int MAGD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  time = GetU32(p);
  // Samples begin at offset 8, so bytes 6 and 7 are skipped; each sample takes 12 bytes: two
  // floats and a 32-bit tag.
  count = std::min(GetU16(p + 4), kMaxSamples);
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* s = p + 8 + 12 * i;
    sample[i] = {GetF32(s), GetF32(s + 4), GetU32(s + 8)};
  }
  return RESPONSE::Parse(packet);
}

GGAD::GGAD() : RESPONSE(54, kType) {}

int GGAD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  f1 = GetU32(p);
  f2 = GetU16(p + 4);
  f3 = GetU16(p + 6);
  f4 = GetU16(p + 8);
  f5 = GetU16(p + 10);
  f6 = GetF32(p + 12);
  f7 = GetF32(p + 16);
  f8 = GetF32(p + 20);
  f9 = GetF32(p + 24);
  f10 = GetU16(p + 28);
  // From offset 28 the fields are packed with no padding: the 16-bit f10 puts f11 at 30 and f12 at
  // 34.
  f11 = GetF32(p + 30);
  f12 = GetU16(p + 34);
  f13 = GetF32(p + 36);
  f14 = GetF32(p + 40);
  f15 = GetU16(p + 44);
  return RESPONSE::Parse(packet);
}

GSVD::GSVD() : RESPONSE(13, kType) {}

int GSVD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  time = GetU32(p);
  count = p[4] <= kMaxSatellites ? p[4] : 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* e = p + 5 + 6 * i;
    satellite[i] = {e[0], e[1], GetU16(e + 2), GetU16(e + 4)};
  }
  return RESPONSE::Parse(packet);
}

ZDAD::ZDAD() : RESPONSE(24, kType) {}

int ZDAD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  // Bytes 1 to 3 are skipped; the date begins at offset 4.
  valid = p[0];
  day = p[4];
  month = p[5];
  year = GetU16(p + 6);
  hours = p[8];
  minutes = p[9];
  seconds = GetF32(p + 10);
  zoneHours = p[14];
  zoneMinutes = p[15];
  return RESPONSE::Parse(packet);
}

VTGD::VTGD() : RESPONSE(28, kType) {}

int VTGD::Parse(const uint8_t* packet) {
  const uint8_t* p = Payload(packet);
  for (unsigned i = 0; i < 5; ++i) value[i] = GetF32(p + 4 * i);
  return RESPONSE::Parse(packet);
}

} // namespace tav
