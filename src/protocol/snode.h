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
// Locks: data (NEMD, UEMD, TACD, RSTATUS, RADAS), position (GGAD, ZDAD,
// VTGD, GSVD), magnetometer (MAGD) and time series (latest value and ring).
#pragma once
#include "WcTAV32.h"
#include "platform/sync.h"
#include "protocol/catalogue.h"
#include "protocol/stream_records.h"
#include "transport/worker.h"

#include <atomic>
#include <cstdint>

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

  // Readers: copy the latest record of a kind, clear its new flag and (where
  // the kind has one) hand out and zero its received counter. false when
  // nothing new arrived since the last read (nothing is copied then).
  bool TakeNEMD(NEMD& record, uint16_t& received);
  bool TakeUEMD(UEMD& record, uint16_t& received);
  bool TakeTACD(TACD& record, uint16_t& received);
  bool TakeRADAS(RADAS& record);
  // One new flag serves every reader of the position fix.
  bool TakeGGAD(GGAD& record);
  bool TakeTSValue(TSValue& value);

  // Copies the ring oldest first into values and times (kRingCapacity
  // entries each), then empties it. count: entries copied; lost: samples
  // that were overwritten before this read.
  void TakeTSHistory(float* values, uint32_t* times, uint16_t* count, uint16_t* enabled, uint32_t* lost);

  // OR of header byte 5 of all decoded MAGD records.
  uint16_t MagStatus();

private:
  void Step();
  void Dispatch(const uint8_t* packet);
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

  // Under dataLock_.
  NEMD nemd_;
  UEMD uemd_;
  TACD tacd_;
  RSTATUS status_;
  RADAS radas_;
  uint16_t nemdReceived_ = 0;
  uint16_t uemdReceived_ = 0;
  uint16_t tacdReceived_ = 0;
  bool nemdNew_ = false;
  bool uemdNew_ = false;
  bool tacdNew_ = false;
  bool statusNew_ = false;
  bool radasNew_ = false;

  // Under posLock_.
  GGAD ggad_;
  ZDAD zdad_;
  VTGD vtgd_;
  GSVD gsvd_;
  bool ggadNew_ = false;
  bool zdadNew_ = false;
  bool vtgdNew_ = false;
  bool gsvdNew_ = false;

  // Under magLock_.
  MAGD magd_;
  uint16_t magStatus_ = 0;
  bool magdNew_ = false;

  // Under tsLock_.
  TSValue tsValue_;
  bool tsNew_ = false;
  bool ringEnabled_ = true;
  uint16_t ringFill_ = 0;
  uint16_t ringWrite_ = 0;
  uint32_t ringTotal_ = 0;
  float ringValues_[kRingCapacity] = {};
  uint32_t ringTimes_[kRingCapacity] = {};
};

} // namespace tav
