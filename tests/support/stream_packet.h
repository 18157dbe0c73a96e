// Streaming packets built field by field in a whole 256-byte buffer, as the
// receive path hands them on (bytes past the length stay zero).
#pragma once
#include "protocol/command.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tav::test {

struct StreamPacket {
  // Header: start byte, length, address (sensor id | streaming bit), type,
  // sub-code, extra and checksum (computed by Seal).
  StreamPacket(uint8_t type, uint8_t length, uint8_t subCode = 0, uint8_t extra = 0, uint8_t sensorId = 1) {
    bytes[0] = kStartByte;
    bytes[1] = length;
    bytes[2] = uint8_t(kStreamFlag | sensorId);
    bytes[3] = type;
    bytes[4] = subCode;
    bytes[5] = extra;
  }

  // Payload fields; offsets from the payload start.
  StreamPacket& U8(size_t at, uint8_t v) {
    bytes[kPayloadOffset + at] = v;
    return *this;
  }
  StreamPacket& U16(size_t at, uint16_t v) {
    PutU16(bytes + kPayloadOffset + at, v);
    return *this;
  }
  StreamPacket& U32(size_t at, uint32_t v) {
    PutU32(bytes + kPayloadOffset + at, v);
    return *this;
  }
  StreamPacket& F32(size_t at, float v) {
    PutF32(bytes + kPayloadOffset + at, v);
    return *this;
  }
  StreamPacket& Text(size_t at, std::string_view text) {
    std::memcpy(bytes + kPayloadOffset + at, text.data(), text.size());
    return *this;
  }
  StreamPacket& Seal() {
    bytes[6] = bytes[7] = 0;
    PutU16(bytes + 6, PacketChecksum(bytes, bytes[1]));
    return *this;
  }

  uint8_t bytes[kPacketBufferSize] = {};
};

// An NEMD record: pair i = (ip[i], qd[i]) for n pairs; length 32 + 8n.
inline StreamPacket MakeNEMD(uint32_t time, uint32_t sequence, uint8_t n, const float* ip, const float* qd,
                             uint8_t sensorId = 1, uint8_t emStatus = 0xFF) {
  StreamPacket p(0x50, uint8_t(32 + 8 * (n <= 20 ? n : 0)), 0, emStatus, sensorId);
  p.U32(0, time).U32(4, sequence).U8(23, n);
  for (unsigned i = 0; i < n && i < 20; ++i) p.F32(24 + 8 * i, ip[i]).F32(28 + 8 * i, qd[i]);
  return p.Seal();
}

} // namespace tav::test
