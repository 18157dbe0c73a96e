// Streaming records on their schedule.
#include "acquisition.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavsim {

namespace {

using std::chrono::milliseconds;

constexpr size_t kStreamBacklog = 16384; // real-time streaming skips records beyond this
constexpr size_t kFastBacklog = 4096;    // as-fast-as-possible streaming keeps this much queued

} // namespace

void Acquisition::SetRate(double hz, Clock::time_point now) {
  rate_ = hz;
  nextRecord_ = now;
}

Acquisition::Clock::time_point Acquisition::NextRecord() const {
  return streaming_ && rate_ > 0 ? nextRecord_ : Clock::time_point::max();
}

bool Acquisition::Unpaced(const Model& model) const {
  return (streaming_ && rate_ <= 0) || model.survey.SeriesPending();
}

// One electromagnetic record, and the once-a-second records of the instrument
// time it crosses. `send` false keeps the sequence and the generator in step
// while the line is too slow to take the record.
void Acquisition::Record(bool send, Model& model, Output& out) {
  const uint8_t addr = kStreamFlag | model.Address();
  const double t = simTime_;
  simTime_ += rate_ > 0 ? 1.0 / rate_ : 0.1;
  State& state = model.state;
  const Config& c = state.active;
  size_t n = freqs_ ? freqs_ : c.rx.size();
  n = std::min<size_t>(n, TAV_MAX_FREQS);
  std::vector<double> freqs(n);
  double base = c.freqbase ? c.freqbase : 30;
  for (size_t i = 0; i < n; ++i) freqs[i] = base * (i < c.rx.size() ? c.rx[i] : 33 + 66 * i);
  Survey& survey = model.survey;
  Packet nemd = survey.Nemd(addr, records_++, t, freqs, c.hw.powerln, state.stand, state.ferrite);
  ++counters_.nemd;
  state.status.mdTime = uint32_t(t * 1000.0);
  if (send) {
    out.Emit(nemd);
  } else {
    ++counters_.streamDropped;
  }
  long second = long(std::floor(t + 1e-9));
  if (second == lastSecond_) return;
  lastSecond_ = second;
  std::vector<Packet> extra{survey.Ggad(addr, t), survey.Zdad(addr, t), survey.Vtgd(addr, t)};
  if (second % 5 == 0) extra.push_back(survey.Gsvd(addr, t));
  if (second % 10 == 3) extra.push_back(survey.Rtd(addr, t, 1));
  if (state.adas[0]) extra.push_back(survey.Radas(addr, t));
  uint8_t b[24];
  model.StatusBlock(b);
  extra.push_back(MakePacket(addr, kRSTATUS, 0, 0, b, sizeof b));
  for (const auto& packet : extra) {
    if (send) out.Emit(packet);
  }
}

void Acquisition::Tick(Clock::time_point now, Model& model, Output& out) {
  const State& state = model.state;
  bool em = state.emRunning && !state.poweredOff;
  if (em && !streaming_) nextRecord_ = now;
  streaming_ = em;
  if (streaming_ && rate_ > 0) {
    auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
    if (now - nextRecord_ > milliseconds(1000)) nextRecord_ = now; // fell far behind: resume from now
    while (nextRecord_ <= now) {
      Record(out.Backlog() < kStreamBacklog, model, out);
      nextRecord_ += period;
    }
  } else if (streaming_) {
    while (out.Backlog() < kFastBacklog) Record(true, model, out);
  }
  uint8_t addr = kStreamFlag | model.Address();
  while (model.survey.SeriesPending() && out.Backlog() < kFastBacklog) out.Emit(model.survey.NextSeriesBlock(addr));
}

} // namespace tavsim
