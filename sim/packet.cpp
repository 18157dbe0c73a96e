// Checksum and packet building: the instrument's side of the wire format.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "tavsim.h"

namespace tavsim {

// Adds the data as 16-bit words, folds the carries back into the low 16 bits and returns the
// complement. A trailing odd byte is left out, so a length of 0 or 1 gives 0xFFFF.
uint16_t Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += Rd16(data + i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

namespace {

// Header, payload (cut to fit) and the checksum over `length` bytes.
Packet Build(size_t length, uint8_t address, uint8_t type, uint8_t sub, uint8_t extra,
             const void* payload, size_t payloadSize) {
  Packet p(length, 0);
  p[0] = kStartByte;
  p[1] = uint8_t(length);
  p[2] = address;
  p[3] = type;
  p[4] = sub;
  p[5] = extra;
  // The copy is cut to the space after the header, and the rest of the packet stays zero as
  // padding.
  if (payloadSize > 0) std::memcpy(p.data() + kHeaderSize, payload, std::min(payloadSize, length - kHeaderSize));
  // Bytes 6 and 7 are still zero when the sum is taken, so the checksum covers the packet with its
  // own field zeroed.
  Wr16(p.data() + 6, Checksum(p.data(), length));
  return p;
}

} // namespace

std::vector<uint8_t> MakePacket(uint8_t address, uint8_t type, uint8_t sub, uint8_t extra,
                                const void* payload, size_t payloadSize) {
  // Rounds the total up to a multiple of 8 and caps it at kLongestPacket; for example, 21 bytes
  // become 24.
  size_t length = std::min((kHeaderSize + payloadSize + 7) / 8 * 8, kLongestPacket);
  return Build(length, address, type, sub, extra, payload, payloadSize);
}

std::vector<uint8_t> MakeCommand(uint8_t type, uint8_t sub, uint8_t extra, const void* payload,
                                 size_t payloadSize, uint8_t sensorId) {
  // The length is exactly the header plus the payload, with no padding, and the sensor id is
  // masked into the address byte.
  return Build(kHeaderSize + payloadSize, uint8_t(sensorId & kSensorIdMask), type, sub, extra,
               payload, payloadSize);
}

} // namespace tavsim
