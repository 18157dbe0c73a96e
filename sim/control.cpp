// Commands that steer the instrument: echo, status, acquisition, logging,
// relays and messages of the instrument's ports, the time series, the clock,
// the transmitter and power.
#include <algorithm>
#include <string>

#include "model.h"

namespace tavsim {

namespace {

void SetStatusBit(State& s, uint32_t bit, bool on) { s.statusWord = (s.statusWord & ~bit) | (on ? bit : 0); }

// Keeps the sub-code in a field of the state.
template <auto Member> Packet KeepSub(Model& m, const Request& r) {
  m.state.*Member = r.sub;
  return m.Ack(kStatusOk);
}

Packet Echo(Model& m, const Request& r) { return m.Ack(kStatusOk, r.sub); }

Packet Status(Model& m, const Request&) {
  uint8_t b[24];
  m.StatusBlock(b);
  return m.Reply(kRSTATUS, kStatusOk, b, sizeof b);
}

Packet LogUsb(Model& m, const Request& r) {
  m.state.logUsb = r.sub != 0;
  SetStatusBit(m.state, kStatusWordLogActive, m.state.logUsb);
  return m.Ack(kStatusOk);
}

Packet Em(Model& m, const Request& r) {
  if (r.sub > 1) return m.Ack(kStatusBadArgument);
  m.state.emRunning = r.sub == 1;
  SetStatusBit(m.state, kStatusWordEmActive, m.state.emRunning);
  return m.Ack(kStatusOk);
}

Packet Relay(Model& m, const Request& r) {
  m.state.relays[r.extra] = r.sub != 0;
  return m.Ack(kStatusOk);
}

// SRTMSG: 16-bit count, then the message bytes for port `extra`.
Packet PortMessage(Model& m, const Request& r) {
  if (r.size < 2) return m.Ack(kStatusBadArgument);
  size_t n = std::min<size_t>(Rd16(r.payload), r.size - 2);
  m.state.rtMessages.emplace_back(r.extra, std::string(reinterpret_cast<const char*>(r.payload + 2), n));
  return m.Ack(kStatusOk);
}

// TSC: four 16-bit values; the third is the number of samples (0: 256), the
// second the stacks.
Packet TimeSeries(Model& m, const Request& r) {
  if (r.size < 8) return m.Ack(kStatusBadArgument);
  uint16_t* tsc = m.state.tsc;
  for (int i = 0; i < 4; ++i) tsc[i] = Rd16(r.payload + 2 * i);
  uint16_t samples = tsc[2] ? std::min<uint16_t>(tsc[2], 4096) : 256;
  m.survey.StartSeries(samples, tsc[1] ? tsc[1] : 1);
  return m.Ack(kStatusOk);
}

Packet Adas(Model& m, const Request& r) {
  m.state.adas[0] = r.sub != 0;
  m.state.adas[1] = r.extra != 0;
  return m.Ack(kStatusOk);
}

Packet PowerOff(Model& m, const Request&) {
  m.state.poweredOff = true;
  m.state.emRunning = false;
  SetStatusBit(m.state, kStatusWordEmActive, false);
  return m.Ack(kStatusOk);
}

constexpr HandlerEntry kHandlers[] = {
    {kEECHO, "EECHO", Echo},
    {kSTATUS, "STATUS", Status},
    {kLOGUSB, "LOGUSB", LogUsb},
    {kEM, "EM", Em},
    {kRT, "RT", Relay},
    {kSRTMSG, "SRTMSG", PortMessage},
    {kTSC, "TSC", TimeSeries},
    {kSTIME, "STIME", SetField<&State::timeBlock>},
    {kCMD2B, "CMD2B", KeepSub<&State::last2B>},
    {kTXRESET, "TXRESET", KeepSub<&State::txReset>},
    {kSADAS, "SADAS", Adas},
    {kPOWEROFF, "POWEROFF", PowerOff},
};

} // namespace

std::span<const HandlerEntry> ControlHandlers() { return kHandlers; }

} // namespace tavsim
