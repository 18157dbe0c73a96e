/*
 * Keeps a ring of electromagnetic records between the data thread and one reader. Open allocates
 * the ring and Close frees it, and each swaps the buffer under the lock. Push writes at write_,
 * and when the ring is full it overwrites the oldest record and counts it as lost. Read copies the
 * oldest fill_ records. While none are there, it waits on the semaphore that a push into an empty
 * queue and Close release.
 */
#include "protocol/measurement_queue.h"

#include "protocol/stream_records.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

namespace tav {

GPSGGA ToGPSGGA(const GGAD& fix) {
  return GPSGGA{fix.f1, fix.extra, uint8_t(fix.f2), fix.f3,  fix.f4,  fix.f5,  fix.f10, fix.f12,
                fix.f6, fix.f7,    fix.f8,          fix.f9,  fix.f11, fix.f13, fix.f14, fix.f15};
}

int MeasurementQueue::Open(int capacity) {
  if (capacity < TAV_QUEUE_MIN || capacity > TAV_QUEUE_MAX) return TAV_ERR_BAD_ARGUMENT;
  // Allocated outside the lock: the data thread keeps pushing into the old
  // ring meanwhile.
  std::unique_ptr<TavMeasurement[]> ring(new (std::nothrow) TavMeasurement[size_t(capacity)]);
  // The previous ring is moved out so that it is freed when Open returns, after the lock has been
  // released.
  std::unique_ptr<TavMeasurement[]> old;
  {
    std::lock_guard<platform::Lock> g(lock_);
    old = std::move(ring_);
    ring_ = std::move(ring);
    capacity_ = ring_ != nullptr ? uint32_t(capacity) : 0;
    fill_ = write_ = 0;
    number_ = lost_ = 0;
    open_ = capacity_ != 0;
  }
  if (capacity_ == 0) {
    // Wakes a reader waiting on the old ring; its next pass finds capacity 0 and returns
    // TAV_ERR_NOT_CONNECTED.
    ready_.Release();
    return TAV_ERR_QUEUES;
  }
  return TAV_OK;
}

void MeasurementQueue::Close() {
  std::unique_ptr<TavMeasurement[]> old;
  {
    std::lock_guard<platform::Lock> g(lock_);
    old = std::move(ring_);
    capacity_ = fill_ = write_ = 0;
    open_ = false;
  }
  ready_.Release();
}

void MeasurementQueue::Push(const NEMD& nemd, const GPSGGA* fix) {
  bool wasEmpty = false;
  {
    std::lock_guard<platform::Lock> g(lock_);
    if (capacity_ == 0) return;
    TavMeasurement& m = ring_[write_];
    m.number = ++number_;
    m.time = nemd.time;
    m.sequence = nemd.sequence;
    m.powerLine = nemd.powerLine;
    m.status = nemd.status;
    m.flags = nemd.flags;
    // The count is clamped to TAV_MAX_FREQS, and the unused pairs are zeroed so that no earlier
    // record's values remain.
    m.count = std::min<uint8_t>(nemd.count, TAV_MAX_FREQS);
    std::memcpy(m.pair, nemd.pair, sizeof(IQPair) * m.count);
    std::memset(m.pair + m.count, 0, sizeof(IQPair) * (TAV_MAX_FREQS - m.count));
    m.hasFix = fix != nullptr ? 1 : 0;
    m.spare[0] = m.spare[1] = m.spare[2] = 0;
    if (fix != nullptr) {
      m.fix = *fix;
    } else {
      std::memset(&m.fix, 0, sizeof m.fix);
    }
    // When the ring is full, write_ now points at the oldest record, and that record is
    // overwritten next.
    write_ = write_ + 1 == capacity_ ? 0 : write_ + 1;
    // Only a push into an empty queue releases the reader, because a reader that finds records
    // never waits.
    wasEmpty = fill_ == 0;
    if (fill_ < capacity_) {
      ++fill_;
    } else {
      ++lost_; // the oldest was overwritten
    }
  }
  if (wasEmpty) ready_.Release();
}

int MeasurementQueue::Read(TavMeasurement* records, int max, int timeoutMs, int* count, uint64_t* lost) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout counts as 0 for the deadline; the wait below then treats it as no limit.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  *count = 0;
  for (;;) {
    {
      std::lock_guard<platform::Lock> g(lock_);
      if (capacity_ == 0) return TAV_ERR_NOT_CONNECTED;
      if (lost != nullptr) *lost = lost_;
      if (fill_ > 0) {
        const uint32_t n = std::min<uint32_t>(fill_, uint32_t(max));
        // The oldest record lies fill_ places behind write_. For example, with capacity 8, write_
        // 2 and fill_ 5, reading starts at index 5: three records up to the end, then two from
        // index 0.
        uint32_t from = (write_ + capacity_ - fill_) % capacity_;
        // At most two runs: up to the end of the ring, then from its start.
        const uint32_t first = std::min(n, capacity_ - from);
        std::memcpy(records, &ring_[from], sizeof(TavMeasurement) * first);
        std::memcpy(records + first, &ring_[0], sizeof(TavMeasurement) * (n - first));
        // Records not taken stay in the ring for the next Read, oldest first.
        fill_ -= n;
        *count = int(n);
        return TAV_OK;
      }
    }
    uint32_t waitMs = platform::kWaitForever;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The remaining time is rounded up, so a deadline less than 1 ms away still gets one wait of
      // 1 ms.
      if (left <= 0) return TAV_NO_NEW_DATA;
      waitMs = uint32_t(left);
    }
    // A release can come from Close, so the loop checks capacity again before reading.
    ready_.Wait(waitMs);
  }
}

} // namespace tav
