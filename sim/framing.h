// Commands out of the bytes the host sends: start byte, length byte (at least
// 8, any value), that many bytes, a correct checksum. Anything else costs one
// byte and the scan resumes at the next. A packet still incomplete when the
// line has been quiet for kQuietLimit is given up the same way.
//
// One thread feeds and frames (the link's); nothing here locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "bytes.h"

namespace tavsim {

class CommandFramer {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuietLimit = std::chrono::milliseconds(300);

  void Add(const uint8_t* data, size_t size, Clock::time_point at);
  // Passes every complete command to `command` and every skipped byte to
  // `rejected`, in line order; keeps an incomplete tail for later unless the
  // line has been quiet on it too long at `now`.
  void Frame(Clock::time_point now, const std::function<void(Packet)>& command,
             const std::function<void(uint8_t)>& rejected);
  // When an incomplete tail will be given up (max() when nothing waits).
  Clock::time_point Deadline() const;
  void Clear() { in_.clear(); }

private:
  Packet in_;
  Clock::time_point lastInput_;
};

} // namespace tavsim
