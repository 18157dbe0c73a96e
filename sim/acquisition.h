// The streaming schedule. While acquisition runs (EM 1, not powered off) the
// instrument sends one electromagnetic record per period, and with the first
// record of each instrument second the position records, now and then a
// satellite or text record, the ADAS record when switched on, and a status
// record. At a rate of 0 it sends as fast as the line takes them. Time-series
// blocks (after TSC) follow whenever the line is not backed up.
//
// Not thread-safe: the instrument calls it under its lock.
#pragma once

#include <chrono>
#include <cstdint>

#include "model.h"
#include "output.h"
#include "tavsim.h"

namespace tavsim {

class Acquisition {
public:
  using Clock = std::chrono::steady_clock;

  Acquisition(double rateHz, uint8_t freqs, Instrument::Counters& counters)
      : rate_(rateHz), freqs_(freqs), counters_(counters) {}

  // Changes the rate (0: as fast as the line takes records); the next record is due now.
  void SetRate(double hz, Clock::time_point now);
  // Queues what is due at `now`.
  void Tick(Clock::time_point now, Model& model, Output& out);
  // Acquisition paused from outside (the boot loader runs).
  void Halt() { streaming_ = false; }
  // When the next paced record is due (max() when none is).
  Clock::time_point NextRecord() const;
  // True while records or blocks go out as fast as the line takes them.
  bool Unpaced(const Model& model) const;

private:
  void Record(bool send, Model& model, Output& out);

  double rate_;
  uint8_t freqs_; // pairs per NEMD; 0: the active Rx count
  Instrument::Counters& counters_;
  bool streaming_ = false;
  Clock::time_point nextRecord_;
  uint32_t records_ = 0;
  double simTime_ = 0; // instrument time of the next record, seconds
  long lastSecond_ = -1;
};

} // namespace tavsim
