// The instrument's factory state: the records and sets it leaves the works with.
#include <cstring>
#include <iterator>

#include "tavsim.h"

namespace tavsim {

namespace {
// Zero-fills the field before copying at most N - 1 characters, so the field always ends in a NUL
// and longer text is cut short.
template <size_t N> void SetText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}
} // namespace

BasicPar DefaultBasic() {
  BasicPar b{};
  b.bpfiltersz = 10;
  b.tavtype = 2;
  SetText(b.cfgname, "FACTORY");
  return b;
}

OperPar DefaultOper() {
  OperPar o{};
  o.txical = 1.2e-4f;
  o.txerrthres = 0.7f;
  o.bpmeansz = 5;
  o.bpmediansz = 3;
  o.smoothfact = 100;
  o.smoothres = 1;
  o.gainrx = 1;
  o.gainref = 1;
  return o;
}

HWPar DefaultHW() {
  HWPar h{};
  h.nfs = 4;
  h.fs = 192000;
  h.LH = 3.15e-6f;
  h.Rcoil = 0.08f;
  h.Rfet = 0.00501f;
  h.Rbatt = 0.0021f;
  h.Volt = 15.0f;
  h.Imax = 5.0f;
  h.geometry = 1.1e6f;
  h.powerln = 1e-7f;
  return h;
}

TACPar DefaultTAC() {
  TACPar t{};
  t.modelType = 21;
  t.autoEnable = 0;
  t.lowerLimit = 1000;
  t.upperLimit = 96000;
  t.height = 1.0f;
  t.separation = 1.7f;
  return t;
}

AncillaryPar DefaultAncillary() {
  AncillaryPar a{};
  SetText(a.hw, "VOVIZ3");
  SetText(a.project, "PLOV2");
  SetText(a.serialNo, "000001");
  SetText(a.date, "20220303");
  SetText(a.devname, "K000");
  SetText(a.adc, "AK5385B");
  return a;
}

StatusRecord DefaultStatus() {
  StatusRecord s{};
  s.mdTime = 0;
  s.logSeqNum = 0;
  s.gpsDate = 20250;
  s.gpsStat = 1;
  s.gpsFixQ = 1;
  s.gpsSatN = 8;
  s.txtMode = 0;
  s.logError = 0;
  // Five bytes: the four letters and their terminating NUL.
  std::memcpy(s.logSurname, "SURV", 5);
  return s;
}

DebugRecord DefaultDebug() {
  DebugRecord d{};
  d.value[0] = 0x12345678;
  d.value[1] = 42;
  d.byte[2] = 1; // text
  const char text[] = "tavsim debug";
  // The stored length leaves out the NUL (12 here), while the memcpy below copies the NUL as well
  // (13 bytes).
  d.byte[3] = uint8_t(sizeof text - 1);
  std::memcpy(d.items.text, text, sizeof text);
  return d;
}

// A fresh state holds only the sets that kFactorySets marks; the instrument narrows them again
// with its options.
State::State() { KeepSets(kFactorySets); }

// Bit `id` of `mask` keeps set `id`: a clear bit deletes the set, and a set bit gives an empty
// slot a default Config while leaving a stored set untouched. For example, mask 0b101 keeps sets 0
// and 2 and deletes 1 and 3-7.
void State::KeepSets(uint8_t mask) {
  for (uint8_t id = 0; id < std::size(sets); ++id) {
    if (!(mask & (1u << id)))
      sets[id].reset();
    else if (!sets[id])
      sets[id] = Config{};
  }
}

} // namespace tavsim
