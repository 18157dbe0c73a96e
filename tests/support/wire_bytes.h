// Little-endian byte builders for tests that spell out packets.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace tav::test {

using Bytes = std::vector<uint8_t>;

inline Bytes U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes F32(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return U32(bits);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A NUL-padded text field of the given size.
inline Bytes Text(const char* s, size_t field) {
  Bytes out(field, 0);
  std::memcpy(out.data(), s, std::strlen(s));
  return out;
}

} // namespace tav::test
