// Polling for a condition that another thread brings about.
#pragma once
#include "platform/clock.h"

#include <cstdint>
#include <functional>

namespace tav::test {

// True as soon as done() holds (checked every 5 ms); false after timeoutMs.
inline bool Eventually(const std::function<bool()>& done, uint32_t timeoutMs = 10000) {
  const uint64_t deadline = platform::TickMs() + timeoutMs;
  while (!done()) {
    if (platform::TickMs() > deadline) return false;
    platform::SleepMs(5);
  }
  return true;
}

} // namespace tav::test
