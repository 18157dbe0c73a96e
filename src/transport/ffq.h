// FFQ: bounded first-in-first-out queue of packet buffer pointers.
//
// A queue holds pointers only; it never allocates, copies or frees the
// buffers. Any thread may push or pop. The slot array is the truth about what
// the queue holds; the semaphore is only a wake-up count, so a waiting pop may
// return null early (callers treat null as "nothing now").
#pragma once
#include "platform/sync.h"

#include <cstdint>
#include <memory>

namespace tav {

constexpr uint32_t kFfqWaitForever = platform::kWaitForever;
constexpr int kFfqAlreadyInitialised = 1247;
// "Invalid parameter": a queue (and its semaphore) needs at least one slot.
constexpr int kFfqBadCapacity = 87;

class FFQ {
public:
  explicit FFQ(const char* name);
  ~FFQ();
  FFQ(const FFQ&) = delete;
  FFQ& operator=(const FFQ&) = delete;

  // 0 on success; 1247 if already initialised (nothing changes); 87 for a
  // capacity of 0 (the queue stays uninitialised).
  int Init(uint16_t capacity);
  // Stores the buffer at the tail; on a full queue nothing is stored.
  void Push(uint8_t* buffer);
  // Waits up to timeoutMs (0: no wait, kFfqWaitForever: no limit) for a
  // wake-up, then takes the head buffer if there is one; null otherwise.
  uint8_t* Pop(uint32_t timeoutMs);
  // Releases the semaphore once, so that a waiting Pop returns (with null if
  // the queue is empty). Used to wake a consumer thread that should stop.
  void Wake();

  const char* Name() const { return name_; }
  uint16_t Count();
  uint16_t Capacity() const { return capacity_; }
  bool Initialised() const { return initialised_ != 0; }

private:
  uint16_t capacity_ = 0;
  uint16_t count_ = 0;
  uint16_t write_ = 0;
  uint16_t read_ = 0;
  uint16_t initialised_ = 0;
  char name_[16] = {};
  std::unique_ptr<uint8_t*[]> slots_;
  std::unique_ptr<platform::Semaphore> sem_;
  platform::Lock lock_;
};

} // namespace tav
