// Bytes for the line, and the hooks that tests use to disturb them: replies
// delayed, dropped, given a forced status or edited, an instrument that goes
// silent, and random noise bytes between packets; a tap sees the streamed
// records. Whole packets are queued; the link takes them as fast as
// the line accepts.
//
// Not thread-safe: the instrument calls everything under its lock, except
// RunFilter, which runs without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "bytes.h"
#include "survey.h"
#include "tavsim.h"

namespace tavsim {

class Link;

class Output {
public:
  using Clock = std::chrono::steady_clock;
  using Filter = std::function<bool(const Packet& command, Packet& reply)>;

  // Test hooks, as Instrument's setters leave them.
  struct Hooks {
    uint32_t delayMs = 0;
    int drop = 0;                      // replies still to drop; -1: all
    int serve = -1;                    // commands still served; -1: no limit
    std::map<uint8_t, uint8_t> forced; // command type -> status
    Filter filter;
    bool noise = false;
    std::function<void(const Packet& record)> tap; // streamed records, as queued
  };
  Hooks hooks;

  Output(uint32_t seed, Instrument::Counters& counters);

  // Counts one command against the silence hook. False: the instrument is
  // silent, the command is neither executed nor answered.
  bool Serving();
  // The forced status and the drop count, applied to the reply to `command`.
  // False: the reply is dropped. *filter receives the filter to run next.
  bool Screen(const Packet& command, Packet& reply, Filter* filter);
  // Runs a filter (without the lock); false: the reply is dropped.
  static bool RunFilter(const Filter& filter, const Packet& command, Packet& reply);
  // Queues a reply now or, with a reply delay, when it is due.
  void Reply(Packet reply, Clock::time_point now);
  // Queues the delayed replies that are due.
  void ReleaseDue(Clock::time_point now);
  Clock::time_point NextDue() const; // max() when none waits

  // Queues a packet; with noise on, an idle line gets a few random bytes first.
  void Emit(const Packet& packet);
  // Queues bytes as they are, between packets.
  void Raw(const uint8_t* data, size_t size);
  size_t Backlog() const { return out_.size() - outPos_; }
  // Writes what the line takes now.
  void Flush(Link& link);
  // Forgets queued and delayed bytes (the hooks stay).
  void Clear();

private:
  Instrument::Counters& counters_;
  Rng noiseRng_;
  Packet out_; // whole packets only
  size_t outPos_ = 0;
  std::deque<std::pair<Clock::time_point, Packet>> delayed_;
};

} // namespace tavsim
