#include "protocol/snode.h"

#include "transport/ffq.h"
#include "transport/report.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace tav {

float MeanMedian::Add(float value) {
  if (count_ == kWindow) {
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
  return worker_.Start([this] { Step(); }, platform::Priority::BelowNormal);
}

void SNODE::Stop() {
  worker_.Stop([this] {
    if (input_ != nullptr) input_->Wake();
  });
}

void SNODE::Reset() {
  {
    std::lock_guard<platform::Lock> g(dataLock_);
    nemd_.count = 0;
    for (IQPair& p : nemd_.pair) p = {};
    nemdNew_ = uemdNew_ = tacdNew_ = statusNew_ = radasNew_ = false;
    nemdReceived_ = uemdReceived_ = tacdReceived_ = 0;
  }
  {
    std::lock_guard<platform::Lock> g(posLock_);
    ggadNew_ = zdadNew_ = vtgdNew_ = gsvdNew_ = false;
  }
  {
    std::lock_guard<platform::Lock> g(magLock_);
    magdNew_ = false;
  }
  std::lock_guard<platform::Lock> g(tsLock_);
  tsNew_ = false;
  ringEnabled_ = true;
  ringFill_ = ringWrite_ = 0;
  ringTotal_ = 0;
}

void SNODE::Step() {
  uint8_t* packet = input_ != nullptr ? input_->Pop(kFfqWaitForever) : nullptr;
  if (packet == nullptr) return;
  Dispatch(packet);
  output_->Push(packet);
}

void SNODE::Dispatch(const uint8_t* packet) {
  const uint8_t type = packet[3];
  const bool sensor1 = (packet[2] & 0x0F) == 1;
  switch (type) {
  case RSTATUS::kType: {
    std::lock_guard<platform::Lock> g(dataLock_);
    if (status_.Parse(packet) == kParseOk) statusNew_ = true;
    break;
  }
  case UEMD::kType: {
    if (!sensor1) break;
    std::lock_guard<platform::Lock> g(dataLock_);
    if (uemd_.Parse(packet) == kParseOk) {
      uemdNew_ = true;
      ++uemdReceived_;
    }
    break;
  }
  case RTD::kType: {
    RTD rtd;
    if (rtd.Parse(packet) == kParseOk) {
      SayFormat(TAV_DIAG_INFO, Stream::Err, "SNODE-RTrx: %2u B\n", unsigned(rtd.textLength));
    } else {
      SayFormat(TAV_DIAG_ERROR, Stream::Err, "SNODE-ERR(%d):%s\n\r", 1, "Rt");
    }
    break;
  }
  case TACD::kType: {
    if (!sensor1) break;
    std::lock_guard<platform::Lock> g(dataLock_);
    if (tacd_.Parse(packet) == kParseOk) {
      tacdNew_ = true;
      ++tacdReceived_;
    }
    break;
  }
  case RADAS::kType: {
    std::lock_guard<platform::Lock> g(dataLock_);
    if (radas_.Parse(packet) == kParseOk) radasNew_ = true;
    break;
  }
  case NEMD::kType: {
    if (!sensor1) break;
    {
      std::lock_guard<platform::Lock> g(dataLock_);
      if (nemd_.Parse(packet) == kParseOk) {
        nemdNew_ = true;
        ++nemdReceived_;
      }
    }
    TimeSeriesStep();
    break;
  }
  case MAGD::kType: {
    std::lock_guard<platform::Lock> g(magLock_);
    if (magd_.Parse(packet) == kParseOk) {
      magStatus_ = uint16_t(magStatus_ | magd_.extra);
      magdNew_ = true;
    }
    break;
  }
  case GGAD::kType: {
    std::lock_guard<platform::Lock> g(posLock_);
    if (ggad_.Parse(packet) == kParseOk) ggadNew_ = true;
    break;
  }
  case GSVD::kType: {
    std::lock_guard<platform::Lock> g(posLock_);
    if (gsvd_.Parse(packet) == kParseOk) gsvdNew_ = true;
    break;
  }
  case ZDAD::kType: {
    std::lock_guard<platform::Lock> g(posLock_);
    if (zdad_.Parse(packet) == kParseOk) zdadNew_ = true;
    break;
  }
  case VTGD::kType: {
    std::lock_guard<platform::Lock> g(posLock_);
    if (vtgd_.Parse(packet) == kParseOk) vtgdNew_ = true;
    break;
  }
  default:
    break;
  }
}

// Background removal: the mean of the record's quadrature values minus the
// running median of the last MeanMedian::kWindow such means.
void SNODE::TimeSeriesStep() {
  float mean = 0;
  TSValue sample;
  {
    std::lock_guard<platform::Lock> g(dataLock_);
    if (nemd_.count > 0) {
      float sum = 0;
      for (unsigned i = 0; i < nemd_.count; ++i) sum += nemd_.pair[i].qd;
      mean = sum / float(nemd_.count);
    }
    sample.time = nemd_.time;
    sample.status = nemd_.status;
  }
  sample.value = mean - median_.Add(mean);

  std::lock_guard<platform::Lock> g(tsLock_);
  tsValue_ = sample;
  tsNew_ = true;
  if (ringEnabled_) {
    ringValues_[ringWrite_] = sample.value;
    ringTimes_[ringWrite_] = sample.time;
    ++ringTotal_;
    if (ringFill_ < kRingCapacity) ++ringFill_;
    ringWrite_ = uint16_t(ringWrite_ + 1 == kRingCapacity ? 0 : ringWrite_ + 1);
  }
}

bool SNODE::TakeNEMD(NEMD& record, uint16_t& received) {
  std::lock_guard<platform::Lock> g(dataLock_);
  if (!nemdNew_) return false;
  nemdNew_ = false;
  record = nemd_;
  received = nemdReceived_;
  nemdReceived_ = 0;
  return true;
}

bool SNODE::TakeUEMD(UEMD& record, uint16_t& received) {
  std::lock_guard<platform::Lock> g(dataLock_);
  if (!uemdNew_) return false;
  uemdNew_ = false;
  record = uemd_;
  received = uemdReceived_;
  uemdReceived_ = 0;
  return true;
}

bool SNODE::TakeTACD(TACD& record, uint16_t& received) {
  std::lock_guard<platform::Lock> g(dataLock_);
  if (!tacdNew_) return false;
  tacdNew_ = false;
  record = tacd_;
  received = tacdReceived_;
  tacdReceived_ = 0;
  return true;
}

bool SNODE::TakeRADAS(RADAS& record) {
  std::lock_guard<platform::Lock> g(dataLock_);
  if (!radasNew_) return false;
  radasNew_ = false;
  record = radas_;
  return true;
}

bool SNODE::TakeGGAD(GGAD& record) {
  std::lock_guard<platform::Lock> g(posLock_);
  if (!ggadNew_) return false;
  ggadNew_ = false;
  record = ggad_;
  return true;
}

bool SNODE::TakeTSValue(TSValue& value) {
  std::lock_guard<platform::Lock> g(tsLock_);
  if (!tsNew_) return false;
  tsNew_ = false;
  value = tsValue_;
  return true;
}

void SNODE::TakeTSHistory(float* values, uint32_t* times, uint16_t* count, uint16_t* enabled, uint32_t* lost) {
  std::lock_guard<platform::Lock> g(tsLock_);
  unsigned index = (ringWrite_ + kRingCapacity - ringFill_) % kRingCapacity;
  for (unsigned k = 0; k < ringFill_; ++k) {
    if (values != nullptr) values[k] = ringValues_[index];
    if (times != nullptr) times[k] = ringTimes_[index];
    index = index + 1 == kRingCapacity ? 0 : index + 1;
  }
  if (count != nullptr) *count = ringFill_;
  if (enabled != nullptr) *enabled = ringEnabled_ ? 1 : 0;
  if (lost != nullptr) *lost = ringTotal_ - ringFill_;
  ringFill_ = ringWrite_ = 0;
  ringTotal_ = 0;
}

uint16_t SNODE::MagStatus() {
  std::lock_guard<platform::Lock> g(magLock_);
  return magStatus_;
}

} // namespace tav
