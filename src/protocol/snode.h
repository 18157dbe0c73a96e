// SNODE: the sensor data node.
//
// Its data thread pops streaming packets from the data queue ("qC3"),
// decodes each into the node's latest record of that kind, derives one
// background-corrected time-series value from every electromagnetic record,
// and passes every buffer on to the logging queue ("qC4"), whatever happened
// to it. Readers on other threads take a record's lock only while copying it.
//
// The node keeps sensor 1's records. Electromagnetic, UEMD and TACD records
// of any other sensor are passed on without being decoded.
//
// Every decoded NEMD also goes, with the latest fix, into the measurement
// queue while a client keeps it open.
//
// Locks: data (NEMD, UEMD, TACD, RSTATUS, RADAS), position (GGAD, ZDAD,
// VTGD, GSVD, the latest fix), magnetometer (MAGD) and time series (latest
// value and ring). The data lock is taken before the queue's own lock.
#pragma once
#include "WcTAV32.h"
#include "platform/sync.h"
#include "protocol/catalogue.h"
#include "protocol/measurement_queue.h"
#include "protocol/stream_records.h"
#include "transport/worker.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <tuple>
#include <utility>

namespace tav {

class FFQ;

// Running median of the last kWindow values: the element at index count / 2
// of the kept values in descending order (for an even count the smaller of
// the two middle values). The kept values stay sorted, largest first; each
// carries its insertion number so that the oldest can be dropped once the
// window is full. One update costs two scans and two moves of at most
// kWindow entries.
class MeanMedian {
public:
  static constexpr uint16_t kWindow = 241;

  // Adds a value (replacing the oldest once kWindow are kept) and returns
  // the median of the kept values.
  float Add(float value);
  float LastMedian() const { return median_; }
  uint16_t Count() const { return count_; }

private:
  struct Entry {
    float value;
    uint32_t order;
  };
  Entry kept_[kWindow] = {};
  uint16_t count_ = 0;
  uint32_t inserted_ = 0;
  float median_ = 0;
};

// The latest time-series sample and the record it came from.
struct TSValue {
  float value = 0;
  uint32_t time = 0;   // the NEMD's instrument time
  uint16_t status = 0; // the NEMD's 16-bit status
};

// What every holder of a latest record has: its new flag and its received
// counter, both under the lock of the holder's group.
class Freshness {
public:
  explicit Freshness(platform::Lock& lock) : lock_(lock) {}
  Freshness(const Freshness&) = delete;
  Freshness& operator=(const Freshness&) = delete;

  // Flag clear, counter zero.
  void Clear() {
    std::lock_guard<platform::Lock> g(lock_);
    new_ = false;
    received_ = 0;
  }

protected:
  platform::Lock& lock_;
  bool new_ = false;
  uint16_t received_ = 0;
};

// The latest record of one kind. The data thread writes it, readers on other
// threads take it; the group's lock is held only while the record is copied
// in or out.
template <class Record>
class Latest : public Freshness {
public:
  using Freshness::Freshness;

  // Decodes packet into the record. A record that decodes is new and
  // counted, and then(record) runs before the lock is released.
  template <class Then>
  void Decode(const uint8_t* packet, Then then) {
    std::lock_guard<platform::Lock> g(lock_);
    if (record_.Parse(packet) != kParseOk) return;
    new_ = true;
    ++received_;
    then(std::as_const(record_));
  }
  void Decode(const uint8_t* packet) {
    Decode(packet, [](const Record&) {});
  }

  // Stores a record made here, new; then() runs under the lock.
  template <class Then>
  void Put(const Record& record, Then then) {
    std::lock_guard<platform::Lock> g(lock_);
    record_ = record;
    new_ = true;
    then();
  }

  // Copies the record, clears its new flag, hands out (when received is not
  // null) and zeroes its counter. false, with nothing copied, when nothing
  // new arrived since the last take.
  bool Take(Record& record, uint16_t* received) {
    std::lock_guard<platform::Lock> g(lock_);
    if (!new_) return false;
    new_ = false;
    record = record_;
    if (received != nullptr) *received = received_;
    received_ = 0;
    return true;
  }

  // f(record) under the lock, new flag and counter untouched.
  template <class F>
  auto With(F f) {
    std::lock_guard<platform::Lock> g(lock_);
    return f(record_);
  }

private:
  Record record_;
};

class SNODE {
public:
  static constexpr uint16_t kRingCapacity = TAV_TS_RING;

  SNODE();
  // Stops the data thread.
  ~SNODE();
  SNODE(const SNODE&) = delete;
  SNODE& operator=(const SNODE&) = delete;

  // Input (streaming packets) and output (logging) queues; set before Start.
  void Link(FFQ* input, FFQ* output);
  // Starts the data thread below normal priority: 0, or 103. 0 without
  // effect when it already runs.
  int Start();
  // Sets the stop flag, wakes the input queue once and waits for the thread.
  void Stop();
  bool Running() const { return worker_.Running(); }

  // Forgets the latest records: counts and pairs zero, flags clear, received
  // counters zero; the time-series ring emptied and enabled.
  void Reset();

  // Reader of every kind the node holds (NEMD, UEMD, TACD, RSTATUS, RADAS,
  // GGAD, ZDAD, VTGD, GSVD, MAGD, TSValue): copies the latest record, clears
  // its new flag and hands out (received not null) and zeroes the count of
  // records decoded since the last take. false when nothing new arrived
  // since the last take (nothing is copied then). One new flag serves every
  // reader of a kind.
  template <class Record>
  bool Take(Record& record, uint16_t* received = nullptr) {
    return std::get<Latest<Record>>(latest_).Take(record, received);
  }

  // Copies the ring oldest first into values and times (kRingCapacity
  // entries each), then empties it. count: entries copied; lost: samples
  // that were overwritten before this read.
  void TakeTSHistory(float* values, uint32_t* times, uint16_t* count, uint16_t* enabled, uint32_t* lost);

  // OR of header byte 5 of all decoded MAGD records.
  uint16_t MagStatus();

  // The measurement queue (opened and read by the client).
  MeasurementQueue& Measurements() { return measurements_; }

private:
  void Step();
  void Dispatch(const uint8_t* packet);
  template <class Record>
  void Keep(const uint8_t* packet);
  void KeepNEMD(const uint8_t* packet);
  void KeepMAGD(const uint8_t* packet);
  void KeepGGAD(const uint8_t* packet);
  void ShowText(const uint8_t* packet);
  void TimeSeriesStep();

  // Data thread state.
  Worker worker_;
  FFQ* input_ = nullptr;
  FFQ* output_ = nullptr;
  MeanMedian median_;

  platform::Lock dataLock_;
  platform::Lock posLock_;
  platform::Lock magLock_;
  platform::Lock tsLock_;

  // One holder per kind, each under its group's lock.
  std::tuple<Latest<NEMD>, Latest<UEMD>, Latest<TACD>, Latest<RSTATUS>, Latest<RADAS>, // data
             Latest<GGAD>, Latest<ZDAD>, Latest<VTGD>, Latest<GSVD>,                    // position
             Latest<MAGD>,                                                              // magnetometer
             Latest<TSValue>>                                                           // time series
      latest_{dataLock_, dataLock_, dataLock_, dataLock_, dataLock_, posLock_, posLock_,
              posLock_,  posLock_,  magLock_,  tsLock_};

  // Under magLock_.
  uint16_t magStatus_ = 0;

  // Under posLock_: the latest decoded fix, for the measurement queue.
  bool haveFix_ = false;
  GPSGGA lastFix_ = {};

  MeasurementQueue measurements_;

  // Under tsLock_.
  bool ringEnabled_ = true;
  uint16_t ringFill_ = 0;
  uint16_t ringWrite_ = 0;
  uint32_t ringTotal_ = 0;
  float ringValues_[kRingCapacity] = {};
  uint32_t ringTimes_[kRingCapacity] = {};
};

} // namespace tav
