/*
 * Reads CLOCK_MONOTONIC for ticks and sleeps with nanosleep after CappedSleep.
 */
#include "platform/clock.h"

#include <ctime>
#include <cerrno>

namespace tav::platform {

uint64_t TickUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t TickMs() { return TickUs() / 1000u; }

void SleepMs(uint32_t ms) {
  ms = CappedSleep(ms);
  timespec req{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // On EINTR, req holds the remainder, so the sleep resumes for only what is left.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

} // namespace tav::platform
