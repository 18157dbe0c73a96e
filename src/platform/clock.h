// Time services: monotonic milliseconds and sleeping.
#pragma once
#include <cstdint>

namespace tav::platform {

// Milliseconds from an arbitrary fixed point; never goes backwards.
uint64_t TickMs();
// Microseconds on the same clock, for measurements.
uint64_t TickUs();
// Blocks the calling thread for at least ms milliseconds.
void SleepMs(uint32_t ms);

} // namespace tav::platform
