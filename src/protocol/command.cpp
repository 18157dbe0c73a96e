/*
 * Computes the packet checksum, reads and writes floats, and handles the packet header that every
 * command and reply class builds on. Derived classes write their payload and length and then call
 * Build to fill the header and checksum. Parse reads all header bytes before it checks the start
 * byte and type, so the fields hold the received values even when it rejects the packet.
 */
#include "protocol/command.h"
#include "transport/report.h"

#include <cstdio>
#include <cstring>

namespace tav {

uint16_t DataChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  const size_t words = length / 2;
  // An odd final byte is not summed.
  for (size_t i = 0; i < words; ++i) sum += GetU16(data + 2 * i);
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  // For example, words 0xFFFF and 0x0002 sum to 0x10001, which folds to 0x0002, and the complement
  // 0xFFFD is returned.
  return uint16_t(~sum);
}

uint16_t PacketChecksum(const uint8_t* packet, size_t length) { return DataChecksum(packet, length); }

float GetF32(const uint8_t* p) {
  uint32_t bits = GetU32(p);
  float v;
  // memcpy reinterprets the received bits as a float without breaking aliasing rules.
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void PutF32(uint8_t* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(p, bits);
}

COMMAND::COMMAND(uint8_t fixedLen, uint8_t type, uint8_t sub, uint8_t ext)
    : fixedLength(fixedLen), typeCode(type), length(fixedLen), subCode(sub), extra(ext) {}

int COMMAND::Parse(const uint8_t* packet) {
  length = packet[1];
  address = packet[2];
  receivedType = packet[3];
  subCode = packet[4];
  extra = packet[5];
  checksum = GetU16(packet + 6);
  if (packet[0] != kStartByte) {
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "DSPCOM_STARTBYTE error%u,%X,%u\n\r", unsigned(packet[1]), unsigned(packet[3]),
                unsigned(packet[2]));
    return kParseBadStart;
  }
  // A packet of another type still leaves its header in the fields, with its type in receivedType.
  return packet[3] == typeCode ? kParseOk : kParseOtherType;
}

uint16_t COMMAND::Build(uint8_t* buffer) {
  buffer[0] = kStartByte;
  buffer[1] = length;
  buffer[2] = address;
  buffer[3] = typeCode;
  buffer[4] = subCode;
  buffer[5] = extra;
  // The checksum field is zeroed before summing so that it does not count toward its own value.
  buffer[6] = buffer[7] = 0;
  checksum = length == 0 ? 0 : PacketChecksum(buffer, length);
  PutU16(buffer + 6, checksum);
  return checksum;
}

} // namespace tav
