/*
 * Stores the process-wide sleep ceiling atomically; SetSleepCeiling writes it, CappedSleep reads
 * it.
 */
#include "platform/clock.h"

#include <atomic>

namespace tav::platform {

namespace {
std::atomic<uint32_t> sleepCeiling{0};
} // namespace

void SetSleepCeiling(uint32_t ms) { sleepCeiling = ms; }

uint32_t CappedSleep(uint32_t ms) {
  const uint32_t ceiling = sleepCeiling.load();
  // Zero means no ceiling; with ceiling 50, 200 gives 50 and 30 gives 30.
  return ceiling != 0 && ms > ceiling ? ceiling : ms;
}

} // namespace tav::platform
