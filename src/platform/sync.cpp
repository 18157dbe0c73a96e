/*
 * Bounded counting semaphore on one mutex and condition variable: Wait blocks for a positive count
 * and takes one; Release adds one unless the count is at the maximum.
 */
#include "platform/sync.h"

#include <chrono>

namespace tav::platform {

bool Semaphore::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(m_);
  if (timeoutMs == kWaitForever) {
    cv_.wait(lk, [this] { return count_ > 0; });
  } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

bool Semaphore::Release() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (count_ >= max_) return false;
    ++count_;
  }
  // Notified after the lock is dropped, so the woken waiter can take the mutex at once.
  cv_.notify_one();
  return true;
}

uint32_t Semaphore::Count() {
  std::lock_guard<std::mutex> lk(m_);
  return count_;
}

} // namespace tav::platform
