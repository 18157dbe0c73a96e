/*
 * Routes the packets that SNODE pops from its input queue, keeps the latest record of each kind,
 * and passes every packet on to its output queue. Electromagnetic records also go into the
 * measurement queue with the latest fix and feed a time series. Each time-series value is the
 * record's mean quadrature minus a running median, kept in a ring that TakeTSHistory drains.
 * Packet handling runs on one worker thread at below-normal priority, and the getters and Reset
 * are called from other threads under their locks.
 */
#include "protocol/snode.h"

#include "transport/ffq.h"
#include "transport/report.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <tuple>

namespace tav {

// Keeps the last kWindow values sorted from largest to smallest, each tagged with its insertion
// number, so the oldest one can be found and removed.
float MeanMedian::Add(float value) {
  if (count_ == kWindow) {
    // Unsigned arithmetic keeps this right when inserted_ wraps.
    const uint32_t oldest = inserted_ - kWindow;
    unsigned at = 0;
    while (at + 1 < count_ && kept_[at].order != oldest) ++at;
    std::memmove(kept_ + at, kept_ + at + 1, sizeof(Entry) * (count_ - at - 1));
    --count_;
  }
  // After every kept value that is not smaller (a NaN goes to the end).
  unsigned at = 0;
  while (at < count_ && !(value > kept_[at].value)) ++at;
  std::memmove(kept_ + at + 1, kept_ + at, sizeof(Entry) * (count_ - at));
  kept_[at] = {value, inserted_++};
  ++count_;
  // The order is descending, so for an even count this takes the lower of the two middle values;
  // for example, [5, 3, 1] gives 3.
  median_ = kept_[count_ / 2].value;
  return median_;
}

SNODE::SNODE() = default;

SNODE::~SNODE() { Stop(); }

void SNODE::Link(FFQ* input, FFQ* output) {
  input_ = input;
  output_ = output;
}

int SNODE::Start() {
  // Step handles one packet per call and is run on the worker thread at below-normal priority.
  return worker_.Start([this] { Step(); }, platform::Priority::BelowNormal);
}

void SNODE::Stop() {
  worker_.Stop([this] {
    // Step waits in Pop with no time limit, so stopping must wake the input queue.
    if (input_ != nullptr) input_->Wake();
  });
}

void SNODE::Reset() {
  // Clears every Latest holder in the tuple, one by one.
  std::apply([](auto&... holder) { (holder.Clear(), ...); }, latest_);
  {
    std::lock_guard<platform::Lock> g(posLock_);
    haveFix_ = false;
  }
  // The pairs are zeroed so that a time-series step before the next record decodes averages
  // nothing.
  std::get<Latest<NEMD>>(latest_).With([](NEMD& nemd) {
    nemd.count = 0;
    for (IQPair& p : nemd.pair) p = {};
  });
  std::lock_guard<platform::Lock> g(tsLock_);
  ringEnabled_ = true;
  ringFill_ = ringWrite_ = 0;
  ringTotal_ = 0;
}

void SNODE::Step() {
  // A null packet, from a wake or when no input is linked, ends the step without forwarding
  // anything.
  uint8_t* packet = input_ != nullptr ? input_->Pop(kFfqWaitForever) : nullptr;
  if (packet == nullptr) return;
  Dispatch(packet);
  // Every packet is forwarded unchanged, whatever its type, once the node has seen it.
  output_->Push(packet);
}

namespace {

// Where a record of one type code goes: the action of the node and whether
// records of any sensor take it (otherwise sensor 1's only).
struct Route {
  uint8_t type;
  bool anySensor;
  void (SNODE::*action)(const uint8_t* packet);
};

// Dispatch stops at the first route of a type, so a duplicate type would never be reached; the
// static_assert below checks this at compile time.
constexpr bool DistinctTypes(const Route* routes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (routes[i].type == routes[j].type) return false;
    }
  }
  return true;
}

} // namespace

void SNODE::Dispatch(const uint8_t* packet) {
  static constexpr Route kRoutes[] = {
      {RSTATUS::kType, true, &SNODE::Keep<RSTATUS>},
      {UEMD::kType, false, &SNODE::Keep<UEMD>},
      {RTD::kType, true, &SNODE::ShowText},
      {TACD::kType, false, &SNODE::Keep<TACD>},
      {RADAS::kType, true, &SNODE::Keep<RADAS>},
      {NEMD::kType, false, &SNODE::KeepNEMD},
      {MAGD::kType, true, &SNODE::KeepMAGD},
      {GGAD::kType, true, &SNODE::KeepGGAD},
      {GSVD::kType, true, &SNODE::Keep<GSVD>},
      {ZDAD::kType, true, &SNODE::Keep<ZDAD>},
      {VTGD::kType, true, &SNODE::Keep<VTGD>},
  };
  static_assert(DistinctTypes(kRoutes, std::size(kRoutes)));

  const uint8_t type = packet[3];
  // The sensor id is bits 0-3 of the address. For example, address 0x82 is sensor 2, so its NEMD,
  // UEMD and TACD records are dropped.
  const bool sensor1 = (packet[2] & 0x0F) == 1;
  for (const Route& route : kRoutes) {
    if (route.type != type) continue;
    if (route.anySensor || sensor1) (this->*route.action)(packet);
    // A matching type ends the search even when the sensor filter drops the packet; unknown types
    // are ignored.
    return;
  }
}

template <class Record>
void SNODE::Keep(const uint8_t* packet) {
  std::get<Latest<Record>>(latest_).Decode(packet);
}

// The time-series step follows every electromagnetic record, also one that
// did not decode.
void SNODE::KeepNEMD(const uint8_t* packet) {
  if (!measurements_.IsOpen()) {
    Keep<NEMD>(packet);
  } else {
    // The fix is copied under posLock_ before decoding, so the pushed record pairs with one
    // consistent fix.
    bool haveFix = false;
    GPSGGA fix;
    {
      std::lock_guard<platform::Lock> g(posLock_);
      haveFix = haveFix_;
      fix = lastFix_;
    }
    std::get<Latest<NEMD>>(latest_).Decode(
        packet, [&](const NEMD& nemd) { measurements_.Push(nemd, haveFix ? &fix : nullptr); });
  }
  TimeSeriesStep();
}

void SNODE::KeepGGAD(const uint8_t* packet) {
  std::get<Latest<GGAD>>(latest_).Decode(packet, [this](const GGAD& ggad) {
    lastFix_ = ToGPSGGA(ggad);
    haveFix_ = true;
  });
}

void SNODE::KeepMAGD(const uint8_t* packet) {
  std::get<Latest<MAGD>>(latest_).Decode(packet,
                                         [this](const MAGD& magd) { magStatus_ = uint16_t(magStatus_ | magd.extra); });
}

// Text records are not kept: their length is reported.
void SNODE::ShowText(const uint8_t* packet) {
  RTD rtd;
  if (rtd.Parse(packet) == kParseOk) {
    SayFormat(TAV_DIAG_INFO, Stream::Err, "SNODE-RTrx: %2u B\n", unsigned(rtd.textLength));
  } else {
    SayFormat(TAV_DIAG_ERROR, Stream::Err, "SNODE-ERR(%d):%s\n\r", 1, "Rt");
  }
}

// Background removal: the mean of the record's quadrature values minus the
// running median of the last MeanMedian::kWindow such means.
void SNODE::TimeSeriesStep() {
  TSValue sample = std::get<Latest<NEMD>>(latest_).With([](const NEMD& nemd) {
    TSValue from{0, nemd.time, nemd.status};
    if (nemd.count > 0) {
      float sum = 0;
      for (unsigned i = 0; i < nemd.count; ++i) sum += nemd.pair[i].qd;
      // With a count of 0, the value stays 0 from the initialiser.
      from.value = sum / float(nemd.count); // the mean, for now
    }
    return from;
  });
  const float mean = sample.value;
  // For example, quadratures 1, 2 and 3 give a mean of 2, and a median of 1.5 leaves 0.5.
  sample.value = mean - median_.Add(mean);

  std::get<Latest<TSValue>>(latest_).Put(sample, [&] {
    if (!ringEnabled_) return;
    ringValues_[ringWrite_] = sample.value;
    ringTimes_[ringWrite_] = sample.time;
    ++ringTotal_;
    // The fill stops at kRingCapacity while the total keeps counting, and the difference is what
    // TakeTSHistory reports as lost.
    if (ringFill_ < kRingCapacity) ++ringFill_;
    ringWrite_ = uint16_t(ringWrite_ + 1 == kRingCapacity ? 0 : ringWrite_ + 1);
  });
}

void SNODE::TakeTSHistory(float* values, uint32_t* times, uint16_t* count, uint16_t* enabled, uint32_t* lost) {
  std::lock_guard<platform::Lock> g(tsLock_);
  // Copying starts at the oldest sample, ringFill_ places behind the write index, so the caller's
  // arrays must hold up to kRingCapacity entries.
  unsigned index = (ringWrite_ + kRingCapacity - ringFill_) % kRingCapacity;
  for (unsigned k = 0; k < ringFill_; ++k) {
    if (values != nullptr) values[k] = ringValues_[index];
    if (times != nullptr) times[k] = ringTimes_[index];
    index = index + 1 == kRingCapacity ? 0 : index + 1;
  }
  if (count != nullptr) *count = ringFill_;
  if (enabled != nullptr) *enabled = ringEnabled_ ? 1 : 0;
  if (lost != nullptr) *lost = ringTotal_ - ringFill_;
  // Taking the history empties the ring and restarts the lost count.
  ringFill_ = ringWrite_ = 0;
  ringTotal_ = 0;
}

uint16_t SNODE::MagStatus() {
  std::lock_guard<platform::Lock> g(magLock_);
  return magStatus_;
}

} // namespace tav
