// What a running survey looks like at one moment: the figures the collector
// and the status poller gather, copied out for the view and the progress
// lines, plus the last minute of values the view keeps for its sparklines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "WcTAV32.h"
#include "survey_files.h"

namespace survey {

using Clock = std::chrono::steady_clock;

// Status word bits the view shows.
enum StatusBit : uint32_t {
  kEmActive = 1u << 0,
  kBatteryPresent = 1u << 9,
  kChargerPresent = 1u << 10,
  kExternalPower = 1u << 11,
};

struct Snapshot {
  // Latest measurement the library decoded (logged or not).
  int count = 0;
  IQPair latest[TAV_MAX_FREQS] = {};
  uint64_t decoded = 0;  // measurements the library decoded (logged or not: a pause logs none)
  Clock::time_point lastData{};
  // The measurement file as logged.
  uint64_t logged = 0;   // measurement lines: the measurements received into the survey
  uint64_t lost = 0;     // sequence numbers missing within a survey line
  uint64_t damaged = 0;  // lines that could not be read
  int line = 0, mark = 0; // of the last logged line
  uint64_t emBytes = 0;
  bool fileError = false; // the measurement file cannot be read or the track not written
  int writeErrors = 0;    // the library's writes to the survey files that failed
  // Latest GPS fix.
  bool haveFix = false;
  Fix fix;
  // Instrument status (polled every few seconds).
  bool haveStatus = false;
  uint32_t statusWord = 0;
  int unanswered = 0; // echoes in a row without an answer while no measurement came
};

// The last minute of per-frequency means, one sample per view refresh.
class History {
public:
  History(int frequencies, int samples) : samples_(samples > 0 ? samples : 1), ip_(frequencies), qd_(frequencies) {}

  void Push(int frequency, float ip, float qd) {
    if (frequency < 0 || size_t(frequency) >= ip_.size()) return;
    Add(ip_[size_t(frequency)], ip);
    Add(qd_[size_t(frequency)], qd);
  }
  // Oldest first.
  const std::vector<float>& Ip(int frequency) const { return ip_[size_t(frequency)]; }
  const std::vector<float>& Qd(int frequency) const { return qd_[size_t(frequency)]; }

private:
  void Add(std::vector<float>& ring, float v) {
    if (ring.size() == size_t(samples_)) ring.erase(ring.begin());
    ring.push_back(v);
  }
  int samples_;
  std::vector<std::vector<float>> ip_, qd_;
};

// Sparkline of values (oldest first) in `width` cells: each cell is the mean
// of its share of the values, scaled between the minimum and the maximum.
// levels is the number of glyphs; returns a level (0 .. levels-1) per cell,
// -1 for cells without values yet (the line fills from the right).
std::vector<int> Sparkline(const std::vector<float>& values, int width, int levels);

} // namespace survey
