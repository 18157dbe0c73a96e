// Dispatch of commands to their handlers, and the reply builders.
#include "model.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavsim {

namespace {

using Table = std::array<const HandlerEntry*, 256>;

// Aborts on a type claimed twice across the job tables. The table keeps pointers into those
// tables, so their entries must live for the whole program.
Table Assemble() {
  Table table{};
  for (auto part : {ControlHandlers(), ParameterHandlers(), TableHandlers(), ConfigSetHandlers(),
                    FirmwareHandlers()}) {
    for (const HandlerEntry& e : part) {
      if (table[e.type]) {
        std::fprintf(stderr, "tavsim: two handlers for command type 0x%02X\n", e.type);
        std::abort();
      }
      table[e.type] = &e;
    }
  }
  return table;
}

const HandlerEntry* Lookup(uint8_t type) {
  // A function-local static is built once, on first use; C++ makes that first initialization
  // thread-safe.
  static const Table table = Assemble();
  return table[type];
}

} // namespace

Packet Model::Answer(const Packet& command) {
  // A command for sensor id 0 or for this sensor's own address is answered; any other id gets an
  // empty packet, which sends nothing.
  uint8_t id = command[2] & kSensorIdMask;
  if (id != 0 && id != Address()) return {};
  // The request refers into the command, so it is valid only while the command lives.
  const Request request{command, command[3], command[4], command[5],
                        command.data() + kHeaderSize, command.size() - kHeaderSize};
  const HandlerEntry* entry = Lookup(request.type);
  return entry ? entry->handler(*this, request) : Ack(kStatusUnknown);
}

Packet Model::Ack(uint8_t status, uint8_t second) const {
  return MakePacket(Address(), kACK, second, status, nullptr, 0);
}

Packet Model::Reply(uint8_t type, uint8_t status, const void* payload, size_t size) const {
  return MakePacket(Address(), type, 0, status, payload, size);
}

// The block is 24 bytes, multi-byte fields through Wr32/Wr16, the last byte zero.
void Model::StatusBlock(uint8_t* p) const {
  const StatusRecord& s = state.status;
  Wr32(p + 0, state.statusWord);
  Wr32(p + 4, s.mdTime);
  Wr16(p + 8, s.logSeqNum);
  Wr16(p + 10, s.gpsDate);
  Wr16(p + 12, s.gpsStat);
  p[14] = s.gpsFixQ;
  p[15] = s.gpsSatN;
  p[16] = s.txtMode;
  p[17] = s.logError;
  std::memcpy(p + 18, s.logSurname, 5);
  p[23] = 0;
}

const char* CommandName(uint8_t type, uint8_t sub) {
  const HandlerEntry* entry = Lookup(type);
  if (!entry) return "unknown";
  return entry->nameOf ? entry->nameOf(sub) : entry->name;
}

} // namespace tavsim
