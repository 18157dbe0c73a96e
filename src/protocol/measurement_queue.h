// MeasurementQueue: every electromagnetic record, in arrival order, for one
// client reader.
//
// The data thread pushes; one reader on another thread drains it in
// batches. Capacity is allocated when the queue opens, never while records
// flow. A full queue overwrites its oldest record, so the reader always gets
// the newest ones and sees each loss as a gap in the numbers (and in the
// lost count). The lock is held only while records are copied in or out; the
// reader is woken only when a push finds the queue empty, so a busy reader
// costs the data thread no wake-ups.
#pragma once
#include "WcTAV32.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tav {

class NEMD;
class GGAD;

// A fix as the public records give it.
GPSGGA ToGPSGGA(const GGAD& fix);

class MeasurementQueue {
public:
  MeasurementQueue() = default;
  MeasurementQueue(const MeasurementQueue&) = delete;
  MeasurementQueue& operator=(const MeasurementQueue&) = delete;

  // Empties the queue, numbers from 1 again and keeps up to capacity
  // records: 0, TAV_ERR_BAD_ARGUMENT (capacity out of range) or
  // TAV_ERR_QUEUES (no memory; the queue is then closed).
  int Open(int capacity);
  // Stops keeping records, frees them and wakes a waiting Read.
  void Close();

  // Whether the queue is open (for the data thread to skip the work of a
  // push while nobody reads).
  bool IsOpen() const { return open_.load(std::memory_order_relaxed); }
  // Data thread: keeps nemd with the latest fix (null: none yet) when open.
  void Push(const NEMD& nemd, const GPSGGA* fix);

  // Up to max records, oldest first, waiting up to timeoutMs for the first
  // (negative: no limit). 0 with *count >= 1, TAV_NO_NEW_DATA, or
  // TAV_ERR_NOT_CONNECTED when the queue is closed (or closes meanwhile).
  // lost (may be null): records overwritten since Open.
  int Read(TavMeasurement* records, int max, int timeoutMs, int* count, uint64_t* lost);

private:
  platform::Lock lock_;
  platform::Semaphore ready_{0, 1}; // released by a push into an empty queue, and by Close
  std::atomic<bool> open_{false};   // capacity_ != 0, readable without the lock

  // Under lock_.
  std::unique_ptr<TavMeasurement[]> ring_;
  uint32_t capacity_ = 0; // 0: closed
  uint32_t fill_ = 0;
  uint32_t write_ = 0;
  uint64_t number_ = 0;
  uint64_t lost_ = 0;
};

} // namespace tav
