#include "platform/clock.h"

#include <windows.h>

namespace tav::platform {
namespace {

// Ticks per second of the performance counter; fixed at boot.
uint64_t CounterFrequency() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return uint64_t(f.QuadPart);
  }();
  return frequency;
}

} // namespace

uint64_t TickUs() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t f = CounterFrequency(), t = uint64_t(now.QuadPart);
  // Split so that the product cannot overflow.
  return t / f * 1000000u + t % f * 1000000u / f;
}

uint64_t TickMs() { return TickUs() / 1000u; }

void SleepMs(uint32_t ms) { Sleep(CappedSleep(ms)); }

} // namespace tav::platform
