// Bytes for the line, and the hooks that tests use to disturb them: replies
// delayed, dropped, given a forced status or edited, an instrument that goes
// silent, random noise bytes between and right behind packets, and a fault
// per reply from a test's plan (noise behind it, sent twice, dropped, late,
// cut short, from another sensor); a tap sees the streamed records. Whole
// packets are queued (a cut-short reply is queued as it goes out); the link
// takes them as fast as the line accepts.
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
#include <vector>

#include "bytes.h"
#include "survey.h"
#include "tavsim.h"

namespace tavsim {

class Link;

class Output {
public:
  using Clock = std::chrono::steady_clock;
  using Filter = std::function<bool(const Packet& command, Packet& reply)>;
  using FaultPlan = std::function<ReplyFault(const Packet& command)>;

  // Test hooks, as Instrument's setters leave them.
  struct Hooks {
    uint32_t delayMs = 0;
    int drop = 0;                      // replies still to drop; -1: all
    int serve = -1;                    // commands still served; -1: no limit
    int refuseIn = 0;                  // the refuseIn-th served command from now is refused; 0: none
    uint8_t refuseStatus = 0;
    std::map<uint8_t, uint8_t> forced; // command type -> status
    Filter filter;
    bool noise = false;
    std::function<void(const Packet& record)> tap; // streamed records, as queued
    bool trailingNoise = false;
    FaultPlan plan;
  };
  Hooks hooks;

  Output(uint32_t seed, Instrument::Counters& counters, bool recordStream = false);

  // Counts one command against the silence hook. False: the instrument is
  // silent, the command is neither executed nor answered.
  bool Serving();
  // Counts one served command against the refusal hook. True: this command
  // is to be refused (answered with the hook's status, not carried out).
  bool Refusing();
  // Gives a reply the refusal status.
  void Refuse(Packet& reply) const;
  // The forced status, the drop count and the plan's fault, applied to the
  // reply to `command`. False: the reply is dropped. *filter receives the
  // filter to run next, *fault what Reply is to do with the reply.
  bool Screen(const Packet& command, Packet& reply, Filter* filter, ReplyFault* fault);
  // Runs a filter (without the lock); false: the reply is dropped.
  static bool RunFilter(const Filter& filter, const Packet& command, Packet& reply);
  // Queues a reply now or, with a reply delay, when it is due (in order
  // behind earlier delayed replies); a late reply (ReplyFault::kDelay) is
  // due on its own and holds back none behind it.
  void Reply(Packet reply, Clock::time_point now, const ReplyFault& fault = {});
  // Queues the delayed and late replies that are due.
  void ReleaseDue(Clock::time_point now);
  Clock::time_point NextDue() const; // max() when none waits

  // Queues a packet; with noise on, an idle line gets a few random bytes
  // first; with trailing noise on, some packets get a few right behind them.
  void Emit(const Packet& packet);
  // Queues bytes as they are, between packets.
  void Raw(const uint8_t* data, size_t size);
  size_t Backlog() const { return out_.size() - outPos_; }
  // Writes what the line takes now.
  void Flush(Link& link);
  // Forgets queued and delayed bytes (the hooks stay).
  void Clear();
  // Sequence numbers of the NEMD records queued (recordStream only).
  const std::vector<uint32_t>& Streamed() const { return streamed_; }

private:
  struct Held {
    Packet reply;
    ReplyFault fault;
  };

  // Queues a reply as its fault makes it go out.
  void Send(const Packet& reply, const ReplyFault& fault);
  // 1 to 8 random bytes, never a start byte or the boot prompt.
  void Noise();

  Instrument::Counters& counters_;
  const bool recordStream_;
  Rng noiseRng_;
  Packet out_; // whole packets, and cut-short replies
  size_t outPos_ = 0;
  bool bare_ = false; // a cut-short reply ends the queue: the next packet follows without noise
  std::deque<std::pair<Clock::time_point, Held>> delayed_;
  std::multimap<Clock::time_point, Packet> late_;
  std::vector<uint32_t> streamed_;
};

} // namespace tavsim
