// Packet header, checksum and COMMAND, the base of every packet class.
//
// Wire header (8 bytes, little-endian):
//   0 start byte 0x47   1 total length   2 address (bits 0-3 sensor id,
//   bit 7 streaming)    3 type   4 sub-code   5 extra   6-7 checksum
// followed by length - 8 payload bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tav {

constexpr uint8_t kStartByte = 0x47;
constexpr size_t kPacketBufferSize = 256;
constexpr uint8_t kPayloadOffset = 8;
constexpr uint8_t kStreamFlag = 0x80;

// One's-complement checksum over the first floor(length / 2) little-endian
// 16-bit words of packet (an odd last byte is left out), carries folded back
// in, complemented. Bytes 6-7 must already be zero. Length 0 gives 0xFFFF
// here; COMMAND::Build special-cases it to 0.
uint16_t PacketChecksum(const uint8_t* packet, size_t length);

// The same sum over arbitrary data (firmware blocks and images).
uint16_t DataChecksum(const uint8_t* data, size_t length);

// Little-endian field access.
inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
float GetF32(const uint8_t* p);
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
void PutF32(uint8_t* p, float v);

// Parse results.
enum ParseResult : int { kParseOk = 0, kParseOtherType = 1, kParseBadStart = 2 };

class COMMAND {
public:
  COMMAND(uint8_t fixedLength, uint8_t typeCode, uint8_t subCode = 0, uint8_t extra = 0);
  virtual ~COMMAND() = default;

  // Fills the object from a received packet. 0 accepted, 1 another type,
  // 2 wrong start byte (prints "DSPCOM_STARTBYTE error..."). Derived classes
  // decode their payload first (with their clamps), then call this.
  virtual int Parse(const uint8_t* packet);
  // Writes the object as a packet into buffer (at least 256 bytes) and
  // returns the checksum. Derived classes write their payload and set length
  // first, then call this.
  virtual uint16_t Build(uint8_t* buffer);

  uint8_t fixedLength;
  uint8_t typeCode;
  uint8_t startByte = kStartByte;
  uint8_t length;
  uint8_t address = 0;
  uint8_t receivedType = 0;
  uint8_t subCode;
  uint8_t extra;
  uint16_t checksum = 0;
  uint8_t payloadOffset = kPayloadOffset;
};

// Base of everything the instrument sends (replies and streaming records).
class RESPONSE : public COMMAND {
public:
  using COMMAND::COMMAND;
};

// A list of packet classes, for code that treats each kind in turn.
template <class... Kinds>
struct KindList {};

} // namespace tav
