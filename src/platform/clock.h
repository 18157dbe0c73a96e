// Time services: monotonic milliseconds and sleeping.
#pragma once
#include <cstdint>

namespace tav::platform {

// Milliseconds from an arbitrary fixed point; never goes backwards.
uint64_t TickMs();
// Microseconds on the same clock, for measurements.
uint64_t TickUs();
// Blocks the calling thread for at least ms milliseconds (at most the
// ceiling, when one is set).
void SleepMs(uint32_t ms);

// Longest sleep of SleepMs in this process; 0 (the default): as asked.
// In-process tests that sweep a job over every step set it so that pauses
// meant for people and instruments do not add up; programs never do.
void SetSleepCeiling(uint32_t ms);
// ms, or the ceiling when it is set and lower.
uint32_t CappedSleep(uint32_t ms);

} // namespace tav::platform
