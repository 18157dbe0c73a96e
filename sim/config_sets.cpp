// What the instrument keeps: configuration sets 0-7, the identity (ancillary
// block) and the core copies of identity and port settings. Sets and core
// copies share one command type (kCFG): the sub-code picks the kind, the extra
// byte is the set id or, for the core kinds, the core access code.
#include <type_traits>

#include "model.h"

namespace tavsim {

namespace {

constexpr uint8_t kSetCount = std::extent_v<decltype(State::sets)>;

uint8_t Recall(State& s, uint8_t set) {
  if (set >= kSetCount) return kStatusBadArgument;
  if (!s.sets[set]) return kStatusNoSet;
  s.active = *s.sets[set];
  return kStatusOk;
}

uint8_t Save(State& s, uint8_t set) {
  if (set >= kSetCount) return kStatusBadArgument;
  s.sets[set] = s.active;
  return kStatusOk;
}

uint8_t Delete(State& s, uint8_t set) {
  if (set == kAllSets) {
    for (auto& stored : s.sets) stored.reset();
    return kStatusOk;
  }
  if (set >= kSetCount) return kStatusBadArgument;
  s.sets[set].reset();
  return kStatusOk;
}

uint8_t Unlock(State& s, uint8_t) {
  s.coreUnlocked = true;
  return kStatusOk;
}

// The core keeps a copy of the port settings and of the identity.
template <auto To, auto From> uint8_t Copy(State& s, uint8_t) {
  s.*To = s.*From;
  return kStatusOk;
}

struct Kind {
  uint8_t sub;
  const char* name;
  bool core; // refused (kStatusLocked) without the core access code
  uint8_t (*run)(State& s, uint8_t extra);
};

constexpr Kind kKinds[] = {
    {kRECCFG, "RECCFG", false, Recall},
    {kSAVCFG, "SAVCFG", false, Save},
    {kDELCFG, "DELCFG", false, Delete},
    {kCORE, "CORE", true, Unlock},
    {kRECCORECOM, "RECCORECOM", true, Copy<&State::bauds, &State::coreCom>},
    {kSAVCORECOM, "SAVCORECOM", true, Copy<&State::coreCom, &State::bauds>},
    {kRECCOREINFO, "RECCOREINFO", true, Copy<&State::anc, &State::coreInfo>},
    {kSAVCOREINFO, "SAVCOREINFO", true, Copy<&State::coreInfo, &State::anc>},
};

const Kind* FindKind(uint8_t sub) {
  for (const Kind& k : kKinds) {
    if (k.sub == sub) return &k;
  }
  return nullptr;
}

Packet Configure(Model& m, const Request& r) {
  const Kind* kind = FindKind(r.sub);
  if (!kind) return m.Ack(kStatusUnknown);
  if (kind->core && r.extra != kCoreCode) return m.Ack(kStatusLocked);
  return m.Ack(kind->run(m.state, r.extra));
}

const char* KindName(uint8_t sub) {
  const Kind* kind = FindKind(sub);
  return kind ? kind->name : "CFG?";
}

constexpr HandlerEntry kHandlers[] = {
    {kCFG, "CFG", Configure, KindName},
    {kGANCILLARY, "GANCILLARY", GetField<kRANCILLARY, &State::anc>},
    {kSANCILLARY, "SANCILLARY", SetField<&State::anc>},
};

} // namespace

std::span<const HandlerEntry> ConfigSetHandlers() { return kHandlers; }

} // namespace tavsim
