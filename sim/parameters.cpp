// The parameter records of the active configuration, the sensor id block, the
// instrument's port settings, the firmware version and the debug record.
#include <algorithm>
#include <cstring>

#include "model.h"

namespace tavsim {

namespace {

Packet FirmwareVersion(Model& m, const Request&) {
  const State& s = m.state;
  uint8_t b[48] = {};
  std::memcpy(b, s.fwVersion.data(), std::min<size_t>(s.fwVersion.size(), 24));
  std::memcpy(b + 24, s.fwIdent.data(), std::min<size_t>(s.fwIdent.size(), 24));
  return m.Reply(kRFWVERSION, kStatusOk, b, sizeof b);
}

// BAUD: port in `extra`. RBAUD: port, option, baud rate.
Packet GetBaud(Model& m, const Request& r) {
  uint8_t b[8] = {};
  Wr16(b, r.extra);
  auto it = m.state.bauds.find(r.extra);
  if (it == m.state.bauds.end()) return m.Reply(kRBAUD, kStatusBadArgument, b, sizeof b);
  Wr16(b + 2, it->second.second);
  Wr32(b + 4, it->second.first);
  return m.Reply(kRBAUD, kStatusOk, b, sizeof b);
}

// SBAUD: port (1-4), option, baud rate.
Packet SetBaud(Model& m, const Request& r) {
  if (r.size < 8) return m.Ack(kStatusBadArgument);
  uint16_t port = Rd16(r.payload);
  if (port < 1 || port > 4) return m.Ack(kStatusBadArgument);
  m.state.bauds[port] = {Rd32(r.payload + 4), Rd16(r.payload + 2)};
  return m.Ack(kStatusOk);
}

// SId is sent with 3 payload bytes; it keeps what it carries.
Packet SetId(Model& m, const Request& r) {
  std::memcpy(m.state.idBlock, r.payload, std::min<size_t>(r.size, sizeof m.state.idBlock));
  return m.Ack(kStatusOk);
}

// RHW: the record, then 8 zero bytes.
Packet GetHw(Model& m, const Request&) {
  const HWPar& hw = m.state.active.hw;
  uint8_t b[48] = {};
  std::memcpy(b, &hw, sizeof hw);
  return m.Reply(kRHW, kStatusOk, b, sizeof b);
}

// STAC: the mode in the sub-code, then the record.
Packet SetTac(Model& m, const Request& r) {
  m.state.lastTacMode = r.sub;
  return SetField<&State::tac>(m, r);
}

// RDEBUG: value[0], value[1], 0, byte[0..3] (kind, count in 2 and 3), items.
Packet Debug(Model& m, const Request&) {
  const DebugRecord& d = m.state.debug;
  uint8_t b[16 + sizeof d.items] = {};
  Wr32(b + 0, d.value[0]);
  Wr32(b + 4, d.value[1]);
  std::memcpy(b + 12, d.byte, 4);
  size_t items = 0;
  switch (d.byte[2]) {
  case 1: items = d.byte[3] ? d.byte[3] : strnlen(d.items.text, 127) + 1; break;
  case 2: items = 2 * size_t(d.byte[3]); break;
  case 3: items = 4 * size_t(d.byte[3]); break;
  }
  items = std::min<size_t>(items, kLongestPacket - kHeaderSize - 16);
  std::memcpy(b + 16, &d.items, items);
  return m.Reply(kRDEBUG, kStatusOk, b, 16 + items);
}

constexpr HandlerEntry kHandlers[] = {
    {kGFWVERSION, "GFWVERSION", FirmwareVersion},
    {kBAUD, "BAUD", GetBaud},
    {kSBAUD, "SBAUD", SetBaud},
    {kGId, "GId", GetField<kRId, &State::idBlock>},
    {kSId, "SId", SetId},
    {kGHW, "GHW", GetHw},
    {kSHW, "SHW", SetField<&Config::hw>},
    {kGOPER, "GOPER", GetField<kROPER, &Config::oper>},
    {kSOPER, "SOPER", SetField<&Config::oper>},
    {kTAVBASE, "TAVBASE", GetField<kREMBASE, &Config::basic>},
    {kSEMBASE, "SEMBASE", SetField<&Config::basic>},
    {kGTAC, "GTAC", GetField<kRTAC, &State::tac>},
    {kSTAC, "STAC", SetTac},
    {kGDEBUG, "GDEBUG", Debug},
};

} // namespace

std::span<const HandlerEntry> ParameterHandlers() { return kHandlers; }

} // namespace tavsim
