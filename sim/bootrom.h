// The boot loader. While it runs the instrument answers no command and sends
// a lone kBootPrompt about once a second, asking for a transfer.
//
// Not thread-safe: the instrument calls it under its lock.
#pragma once

#include <chrono>

#include "output.h"

namespace tavsim {

class BootRom {
public:
  using Clock = std::chrono::steady_clock;

  explicit BootRom(bool active) : active_(active) {}

  bool Active() const { return active_; }
  // Enters or leaves the boot loader; the first prompt is due at `now`.
  void Set(bool active, Clock::time_point now) {
    active_ = active;
    nextPrompt_ = now;
  }
  // Queues the prompt when due.
  void Tick(Clock::time_point now, Output& out);
  // When the next prompt is due (max() when the loader does not run).
  Clock::time_point NextPrompt() const { return active_ ? nextPrompt_ : Clock::time_point::max(); }

private:
  bool active_;
  Clock::time_point nextPrompt_;
};

} // namespace tavsim
