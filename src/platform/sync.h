// Locks and counting semaphores.
//
// Both are portable (standard library only); they live here so that the code
// above the platform layer names one set of primitives.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tav::platform {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Mutual-exclusion lock ("critical section"). Not recursive. Taken through
// std::lock_guard (BasicLockable).
class Lock {
public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

private:
  std::mutex m_;
};

// Counting semaphore with an upper bound: a release that would exceed the
// maximum is refused (returns false) and changes nothing.
class Semaphore {
public:
  Semaphore(uint32_t initial, uint32_t maximum) : count_(initial), max_(maximum) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits up to timeoutMs (kWaitForever: no limit) for a count and takes it.
  // Returns true when a count was taken, false on time-out.
  bool Wait(uint32_t timeoutMs);
  // Adds one count and wakes one waiter; false if already at the maximum.
  bool Release();
  uint32_t Count();

private:
  std::mutex m_;
  std::condition_variable cv_;
  uint32_t count_;
  uint32_t max_;
};

} // namespace tav::platform
