/*
 * Implements FFQ as a ring of pointer slots guarded by a lock, with a semaphore counting wake-ups.
 * Push stores at write_ and releases the semaphore. Pop waits on the semaphore, then takes the
 * slot at read_ under the lock. A null slot means empty, so the queue is full when the next write
 * slot is still occupied. Both indexes wrap to 0 at capacity.
 */
#include "transport/ffq.h"
#include "transport/report.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace tav {

FFQ::FFQ(const char* name) {
  // Copies at most 15 characters, and name_ starts zeroed, so the name stays terminated.
  if (name != nullptr) std::strncpy(name_, name, sizeof name_ - 1);
}

FFQ::~FFQ() = default;

int FFQ::Init(uint16_t capacity) {
  std::lock_guard<platform::Lock> g(lock_);
  if (initialised_) return kFfqAlreadyInitialised;
  if (capacity == 0) return kFfqBadCapacity;
  slots_ = std::make_unique<uint8_t*[]>(capacity); // value-initialised: all null
  sem_ = std::make_unique<platform::Semaphore>(0, capacity);
  capacity_ = capacity;
  count_ = write_ = read_ = 0;
  initialised_ = 1;
  return 0;
}

void FFQ::Push(uint8_t* buffer) {
  if (buffer == nullptr) return; // a null pointer marks an empty slot
  bool stored = false;
  {
    std::lock_guard<platform::Lock> g(lock_);
    // When the write slot is occupied the queue is full, and the buffer is not stored and no
    // wake-up is sent.
    if (!initialised_ || slots_[write_] != nullptr) return;
    slots_[write_] = buffer;
    write_ = uint16_t((write_ + 1) == capacity_ ? 0 : write_ + 1);
    ++count_;
    stored = true;
  }
  if (stored) sem_->Release();
}

uint8_t* FFQ::Pop(uint32_t timeoutMs) {
  if (!initialised_) {
    SayFormat(TAV_DIAG_ERROR, Stream::Err, "ERR-FFQ(%s,pop:%uof%u):%s\n\r", name_, unsigned(count_), unsigned(capacity_),
                 "uninitialized");
    return nullptr;
  }
  // The outcome of the wait is not examined: after a time-out, as after a
  // wake-up, the slot decides.
  if (timeoutMs != 0) sem_->Wait(timeoutMs);
  std::lock_guard<platform::Lock> g(lock_);
  uint8_t* buffer = slots_[read_];
  if (buffer == nullptr) return nullptr;
  slots_[read_] = nullptr;
  read_ = uint16_t((read_ + 1) == capacity_ ? 0 : read_ + 1);
  --count_;
  return buffer;
}

void FFQ::Wake() {
  if (initialised_) sem_->Release();
}

uint16_t FFQ::Count() {
  std::lock_guard<platform::Lock> g(lock_);
  return count_;
}

} // namespace tav
