// Bytes of the emulator's packets: the packet type and little-endian field
// access.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavsim {

using Packet = std::vector<uint8_t>;

// Low byte first: the bytes 0x34 0x12 read as 0x1234.
inline uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Rd32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// memcpy takes the bit pattern of the four little-endian bytes as a float without casting the
// pointer.
inline float RdF(const uint8_t* p) {
  uint32_t u = Rd32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline void Wr16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The reverse of RdF: the float's bit pattern is written out low byte first.
inline void WrF(uint8_t* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  Wr32(p, u);
}

} // namespace tavsim
