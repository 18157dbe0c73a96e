// The instrument model: its state and the meaning of every command.
//
// Answer() looks the command's type up in one table of handlers, code ->
// handler, assembled from the tables of each job's file:
//   control.cpp      echo, status, acquisition, logging, relays, port
//                    messages, time series, clock, power
//   parameters.cpp   the parameter records of the active configuration (get
//                    and set), sensor ids, ports, firmware version, debug
//   tables.cpp       frequency, correction and current tables, page by page
//   config_sets.cpp  configuration sets, identity and the core copies
//   firmware.cpp     firmware programming (PROGC, PROGD)
// A command type without a handler gets an ACK with kStatusUnknown.
//
// Adding a command: its code in codes.h, a handler in its job's file and
// one line in that file's table. A new job gets its own file, a table
// function below and a line in model.cpp's list.
//
// Not thread-safe: the instrument calls it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "bytes.h"
#include "codes.h"
#include "survey.h"
#include "tavsim.h"

namespace tavsim {

// A framed command as the handlers see it.
struct Request {
  const Packet& packet; // as received, header included
  uint8_t type, sub, extra;
  const uint8_t* payload; // the bytes after the header
  size_t size;
};

class Model;

// Returns the reply; an empty packet sends none.
using Handler = Packet (*)(Model& model, const Request& request);

struct HandlerEntry {
  uint8_t type;
  const char* name; // the command's name, for logs
  Handler handler;
  // Where the sub-code picks the command: its name for a sub-code.
  const char* (*nameOf)(uint8_t sub) = nullptr;
};

// Status word bits the commands keep in step.
constexpr uint32_t kStatusWordEmActive = 1u << 0;
constexpr uint32_t kStatusWordLogActive = 1u << 3;

class Model {
public:
  explicit Model(uint32_t seed) : survey(seed) {}

  State state;
  Survey survey; // the ground under the sensor: streamed records, time series

  // Reply to one framed command (at least a header long); empty when the
  // command is addressed to another sensor.
  Packet Answer(const Packet& command);

  uint8_t Address() const { return uint8_t(state.sensorId & kSensorIdMask); }
  Packet Ack(uint8_t status, uint8_t second = 0) const;
  Packet Reply(uint8_t type, uint8_t status, const void* payload, size_t size) const;
  // The 24-byte status block, in the STATUS reply and in the streamed record.
  void StatusBlock(uint8_t* p) const;
};

// Handlers of the commands that read or write one field of the state as it
// lies in memory. A member of Config means the active configuration's.
template <class T> struct MemberOf;
template <class C, class T> struct MemberOf<T C::*> { using Class = C; };

template <auto Member> auto& Field(State& s) {
  if constexpr (std::is_same_v<typename MemberOf<decltype(Member)>::Class, Config>) {
    return s.active.*Member;
  } else {
    return s.*Member;
  }
}

// The field is the reply's payload.
template <uint8_t ReplyType, auto Member> Packet GetField(Model& model, const Request&) {
  const auto& field = Field<Member>(model.state);
  return model.Reply(ReplyType, kStatusOk, &field, sizeof field);
}

// The payload replaces the field; a shorter payload is refused.
template <auto Member> Packet SetField(Model& model, const Request& request) {
  auto& field = Field<Member>(model.state);
  if (request.size < sizeof field) return model.Ack(kStatusBadArgument);
  std::memcpy(&field, request.payload, sizeof field);
  return model.Ack(kStatusOk);
}

// The handler tables of each job.
std::span<const HandlerEntry> ControlHandlers();
std::span<const HandlerEntry> ParameterHandlers();
std::span<const HandlerEntry> TableHandlers();
std::span<const HandlerEntry> ConfigSetHandlers();
std::span<const HandlerEntry> FirmwareHandlers();

// Name of a command for logs: "EECHO", "RECCFG", ...; "unknown" for a type
// without a handler.
const char* CommandName(uint8_t type, uint8_t sub);

} // namespace tavsim
