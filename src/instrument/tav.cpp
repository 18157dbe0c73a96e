/*
 * Implements the TAV instrument object. InitQueues builds the buffer pool and the queues between
 * threads once. The data node and logger are created on the first Connect and kept, while every
 * Connect replaces the command layer and its port. Data getters copy the node's newest record into
 * the caller's outputs, skipping null ones. Command and logging methods forward through CallOr and
 * return 1 (or -1 for some logger calls) while the target part is absent. Calibration steps run
 * under calibrationLock_. DisConnect destroys the object, and the destructor stops the parts that
 * own threads before it frees the queues and blocks they use.
 */
#include "instrument/tav.h"

#include "instrument/calibration.h"
#include "instrument/datalogger.h"
#include "instrument/tavcom.h"
#include "platform/ports.h"
#include "protocol/snode.h"
#include "transport/ffq.h"
#include "transport/report.h"
#include "transport/serial_node.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace tav {

namespace {

constexpr const char* kSource = "tav";
constexpr int kPortNotOpened = 20;

// __DATE__ and __TIME__ are fixed when this file is compiled, so the stamp tells when the library
// was built, not when it runs.
const char kLibVersion[] = "WTAVLIB.1.4 [built: " __DATE__ ", " __TIME__ "]";

// Every getter writes through this helper, so a caller can pass null for any field it does not
// want.
template <class T> void Put(T* out, T value) {
  if (out != nullptr) *out = value;
}

// The fields an electromagnetic record shares with the others of its family.
template <class Record>
void PutCommon(const Record& record, uint16_t n, uint32_t* time, uint16_t* count, uint16_t* valueA,
               uint16_t* valueB, uint16_t* received) {
  // The explicit uint16_t lets a record field of another width convert, instead of failing
  // template deduction against the uint16_t* output.
  Put(time, record.time);
  Put<uint16_t>(count, record.count);
  Put<uint16_t>(valueA, record.flags);
  Put(valueB, record.status);
  Put(received, n);
}

// op on part, or fallback while the part does not exist (before connect).
template <class Part, class... Params, class... Args>
int CallOr(int fallback, const std::unique_ptr<Part>& part, int (Part::*op)(Params...), Args... args) {
  // Params are deduced from the member pointer and Args from the call, separately, so an argument
  // such as nullptr or an int literal converts to the parameter type (SetRT passes nullptr this
  // way).
  return part != nullptr ? ((*part).*op)(args...) : fallback;
}

} // namespace

const char* LibVersion() { return kLibVersion; }

std::atomic<TAV*> TAV::current_{nullptr};

TAV::TAV() = default;

TAV::~TAV() {
  // compare_exchange clears current_ only while it still points at this object, so another object
  // made current later stays current.
  TAV* self = this;
  current_.compare_exchange_strong(self, nullptr);

  calibration_.reset(); // its thread joined, the logger back on "qC4"
  logger_.reset(); // stops logging, closes the survey files, ends its thread
  // The command layer goes before the queues, because it was built on qCR, qC2 and qC3 and must
  // not outlive them.
  com_.reset();    // stops the receive and transmit threads, closes the port
  node_.reset();   // ends the data thread
  // The queues are freed only after every owner of a thread is gone. The pool blocks go last,
  // since the queues hold pointers into them.
  qFR_MAG_.reset();
  qFW_MAG_.reset();
  qER_GPS_.reset();
  qEW_GPS_.reset();
  gpsBlock_.reset();
  magBlock_.reset();
  qC1_.reset();
  qC2_.reset();
  qC3_.reset();
  qC4_.reset();
  qC5_.reset();
  qC6_.reset();
  qCR_.reset();
  poolBlock_.reset();
  queuesReady_ = false;
}

int TAV::InitQueues() {
  // Once every queue and block exists, later connects reuse them untouched.
  if (queuesReady_) return 0;
  // Queues already made by an earlier, failed attempt are kept as they are.
  // The fifth pool queue is named "tavQC5"; its message calls it "qC5".
  auto make = [](std::unique_ptr<FFQ>& q, const char* name, uint16_t capacity, const char* label = nullptr) {
    if (q == nullptr) q.reset(new (std::nothrow) FFQ(name));
    // Initialised() lets a queue set up by an earlier, partly failed call pass without a second
    // Init.
    if (q != nullptr && (q->Initialised() || q->Init(capacity) == 0)) return true;
    TAV_ERROR(kSource, "TAV::InitQueues", "Initialize %s", label ? label : name);
    return false;
  };
  // Allocates count buffers in one block and pushes each buffer's address into q; 70 buffers give
  // 70 pushes of kPacketBufferSize-byte slices. A block that already exists is left alone, so a
  // retry never pushes the same buffers twice.
  auto fill = [](std::unique_ptr<uint8_t[]>& block, FFQ& q, uint16_t count) {
    if (block != nullptr) return;
    block.reset(new (std::nothrow) uint8_t[size_t(count) * kPacketBufferSize]);
    // An allocation failure is not reported here; the null block is caught by the check further
    // down.
    if (block == nullptr) return;
    for (uint16_t i = 0; i < count; ++i) q.Push(block.get() + size_t(i) * kPacketBufferSize);
  };

  // The || chain stops at the first failure, so later queues are not created, and the message
  // names the queue that failed.
  if (!make(qCR_, "qCR", kReceivePoolSize) || !make(qC1_, "qC1", kReceivePoolSize) ||
      !make(qC2_, "qC2", kReceivePoolSize) || !make(qC3_, "qC3", kReceivePoolSize) ||
      !make(qC4_, "qC4", kReceivePoolSize) || !make(qC5_, "tavQC5", kReceivePoolSize, "qC5") ||
      !make(qC6_, "qC6", kReceivePoolSize))
    return kQueuesFailed;
  // Only qCR is filled with buffers; qC1 to qC6 start empty and carry buffers taken from it.
  fill(poolBlock_, *qCR_, kReceivePoolSize);
  if (!make(qER_GPS_, "qER_GPS", kRelayPoolSize) || !make(qEW_GPS_, "qEW_GPS", kRelayPoolSize))
    return kQueuesFailed;
  // qER_GPS gets the 20 relay buffers; qEW_GPS starts empty. The MAG pair below is filled the same
  // way.
  fill(gpsBlock_, *qER_GPS_, kRelayPoolSize);
  if (!make(qFR_MAG_, "qFR_MAG", kRelayPoolSize) || !make(qFW_MAG_, "qFW_MAG", kRelayPoolSize))
    return kQueuesFailed;
  fill(magBlock_, *qFR_MAG_, kRelayPoolSize);
  // queuesReady_ stays false on any failure, so the next Connect retries only the parts still
  // missing.
  if (poolBlock_ == nullptr || gpsBlock_ == nullptr || magBlock_ == nullptr) return kQueuesFailed;
  queuesReady_ = true;
  return 0;
}

int TAV::Connect(int portNumber) {
  char name[16];
  // Port 12 gives \\.\COM12; a name longer than the 16-byte buffer is truncated by snprintf.
  std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
  return Connect(name);
}

int TAV::Connect(const char* portName) {
  if (portName == nullptr) return kBadArgument;
  // A queue failure returns before the node, logger or command layer is created.
  if (const int r = InitQueues(); r != 0) return r;

  if (node_ == nullptr) {
    node_.reset(new (std::nothrow) SNODE);
    if (node_ == nullptr) {
      TAV_ERROR(kSource, "TAV::Connect", "SNODE create");
      return kNodeFailed;
    }
  }
  // The node survives reconnects; only its state is reset.
  node_->Reset();
  if (logger_ == nullptr) {
    logger_.reset(new (std::nothrow) DataLogger);
    if (logger_ == nullptr) return kNodeFailed;
  }
  logger_->ResetCounters();

  // A repeated connect replaces the command layer and its port; a
  // calibration started on the old one ends first.
  {
    // The lock keeps a Calibrate step from running while the calibration is destroyed.
    std::lock_guard<platform::Lock> g(calibrationLock_);
    calibration_.reset();
  }
  // The old command layer is destroyed before the new one is built on the same queues, so the two
  // never read qC2 and qCR together.
  com_.reset();
  com_.reset(new (std::nothrow) TAVCOM(qCR_.get(), qC2_.get(), qC3_.get()));
  // The node and logger stay as they are; commands return 1 until a later Connect succeeds.
  if (com_ == nullptr) return kNotConnected;

  // On a reconnect, running threads keep their links; Start is still called each time.
  if (!node_->Running()) node_->Link(qC3_.get(), qC4_.get());
  if (!logger_->Running()) logger_->Link(qC4_.get(), qCR_.get());
  logger_->Start();
  node_->Start();

  const std::string path = platform::ResolvePortName(portName);
  // By this point the threads already run; only the serial port is missing.
  if (path.empty()) return kPortNotOpened;
  return com_->SerialConnect(path.c_str(), kDefaultBaud);
}

bool TAV::IsConnected() { return com_ != nullptr && com_->IsConnected(); }

int TAV::DisConnect() {
  // The caller's pointer dangles afterwards. Nothing after the delete touches a member, so
  // returning is still sound.
  delete this;
  return 0;
}

const char* TAV::GetLibVersion() { return kLibVersion; }

// ---------------------------------------------------------------------------
// Data getters: 1 without a node, 21 when nothing new arrived since the last
// read (outputs untouched), else the record's fields and 0. Null outputs are
// skipped.

bool TAV::Detached(uint16_t* count) {
  if (node_ != nullptr) return false;
  Put<uint16_t>(count, 0);
  return true;
}

int TAV::GetTSValue(float* value, uint32_t* time, uint16_t* count, uint16_t* status) {
  if (Detached(count)) return kNotConnected;
  TSValue sample;
  // With nothing new, the outputs keep their old values.
  if (!node_->Take(sample)) return kNoData;
  Put(value, sample.value);
  Put(time, sample.time);
  // A time-series read always reports one value.
  Put<uint16_t>(count, 1);
  Put(status, sample.status);
  return 0;
}

int TAV::GetTSHistory(float* values, uint32_t* times, uint16_t* count, uint16_t* enabled, uint32_t* lost) {
  if (Detached(count)) return kNotConnected;
  node_->TakeTSHistory(values, times, count, enabled, lost);
  return 0;
}

int TAV::GetUEMD(float* a1, float* a2, float* b1, float* b2, uint32_t* time, uint16_t* count,
                 uint16_t* valueA, uint16_t* valueB, uint16_t* received) {
  if (Detached(count)) return kNotConnected;
  UEMD record;
  uint16_t n = 0;
  if (!node_->Take(record, &n)) return kNoData;
  for (unsigned i = 0; i < record.Entries(); ++i) {
    if (a1 != nullptr) a1[i] = record.first[i].ip;
    if (a2 != nullptr) a2[i] = record.first[i].qd;
    if (b1 != nullptr) b1[i] = record.second[i].ip;
    if (b2 != nullptr) b2[i] = record.second[i].qd;
  }
  PutCommon(record, n, time, count, valueA, valueB, received);
  return 0;
}

int TAV::ReadNEMD(float* ip, float* qd, float* sum, uint32_t* time, uint16_t* count, uint16_t* valueA,
                  uint16_t* valueB, uint16_t* received) {
  if (Detached(count)) return kNotConnected;
  NEMD record;
  uint16_t n = 0;
  if (!node_->Take(record, &n)) return kNoData;
  float total = 0;
  // The sum covers the qd values even when the qd output is null; qd 1.5 and 2.0 give 3.5.
  for (unsigned i = 0; i < record.count; ++i) {
    if (ip != nullptr) ip[i] = record.pair[i].ip;
    if (qd != nullptr) qd[i] = record.pair[i].qd;
    total += record.pair[i].qd;
  }
  Put(sum, total);
  PutCommon(record, n, time, count, valueA, valueB, received);
  return 0;
}

int TAV::GetSigIPQValues(float* sum, float* ip, float* qd, uint32_t* time, uint16_t* count, uint16_t* valueA,
                         uint16_t* valueB, uint16_t* received) {
  uint16_t n = 0;
  // Count goes through a local so it is written after the call. On 21 it stays untouched. Before
  // connect, Detached set n to 0, so count becomes 0 with result 1. A record without pairs writes
  // count 0 and returns 21 instead of 0.
  const int result = ReadNEMD(ip, qd, sum, time, &n, valueA, valueB, received);
  if (result == kNoData) return result;
  Put(count, n);
  return result == 0 && n == 0 ? kNoData : result;
}

int TAV::GetSigIValues(float* values, uint32_t* time, uint16_t* count, uint16_t* valueA, uint16_t* valueB,
                       uint16_t* received) {
  // Only the ip values are copied; the sum is still computed but discarded.
  return ReadNEMD(values, nullptr, nullptr, time, count, valueA, valueB, received);
}

int TAV::GetSigQValues(float* values, uint32_t* time, uint16_t* count, uint16_t* valueA, uint16_t* valueB,
                       uint16_t* received) {
  return ReadNEMD(nullptr, values, nullptr, time, count, valueA, valueB, received);
}

int TAV::GetRADAS(uint32_t* two, uint32_t* four, uint16_t* count) {
  if (Detached(count)) return kNotConnected;
  RADAS record;
  if (!node_->Take(record)) return kNoData;
  // The record's first two words go to two and the next four to four; count is always 4.
  if (two != nullptr) std::memcpy(two, record.value, 2 * sizeof(uint32_t));
  if (four != nullptr) std::memcpy(four, record.value + 2, 4 * sizeof(uint32_t));
  Put<uint16_t>(count, 4);
  return 0;
}

int TAV::GetTACD(float* two, float* first, float* second, uint16_t* count, uint32_t* time, uint16_t* status,
                 uint16_t* received) {
  if (Detached(count)) return kNotConnected;
  TACD record;
  uint16_t n = 0;
  if (!node_->Take(record, &n)) return kNoData;
  if (two != nullptr) {
    two[0] = record.value4;
    two[1] = record.value8;
  }
  for (unsigned i = 0; i < record.count; ++i) {
    if (first != nullptr) first[i] = record.pair[i].ip;
    if (second != nullptr) second[i] = record.pair[i].qd;
  }
  Put<uint16_t>(count, record.count);
  Put(time, record.time);
  Put(status, record.status);
  Put(received, n);
  // Outputs are written even for a record with no pairs; only the result then says 21.
  return record.count == 0 ? kNoData : 0;
}

int TAV::GetIQEMD(IQEMD* record, uint32_t* time) {
  // A null record is checked before a null time, so with both null the result is -1.
  if (record == nullptr) return -1;
  if (time == nullptr) return kBadArgument;
  if (node_ == nullptr) {
    record->count = 0;
    return kNotConnected;
  }
  NEMD nemd;
  uint16_t n = 0;
  if (!node_->Take(nemd, &n)) return kNoData;
  record->received = n;
  record->count = nemd.count;
  record->valueA = nemd.flags;
  record->valueB = nemd.status;
  // record->pair must have room for nemd.count entries.
  std::memcpy(record->pair, nemd.pair, sizeof(IQPair) * nemd.count);
  *time = nemd.time;
  return nemd.count == 0 ? kNoData : 0;
}

template <class Record, class Time, class Convert>
int TAV::ReadFix(Record* record, Time* time, Convert convert) {
  if (record == nullptr) return -1;
  if (time == nullptr) return kBadArgument;
  if (node_ == nullptr) return kNotConnected;
  GGAD fix;
  // GetPOSD and GetGPSGGA both take from the same GGAD record, so a fix taken by one is not new to
  // the other.
  if (!node_->Take(fix)) return kNoData;
  *record = convert(fix);
  *time = fix.f1;
  return 0;
}

int TAV::GetPOSD(POSD* record, uint32_t* time) {
  return ReadFix(record, time, [](const GGAD& fix) {
    // POSD is built from fields f2 to f6 and f10 to f13; f7 to f9 are not used.
    return POSD{fix.f2, fix.f3, fix.f4, fix.f5, fix.f6, fix.f10, fix.f11, fix.f12, fix.f13};
  });
}

int TAV::GetGPSGGA(GPSGGA* record, unsigned* time) {
  return ReadFix(record, time, ToGPSGGA);
}

// ---------------------------------------------------------------------------
// Instrument commands: forwarded to TAVCOM; 1 while there is none.

template <class... Params, class... Args>
int TAV::Forward(int (TAVCOM::*op)(Params...), Args... args) {
  return CallOr(kNotConnected, com_, op, args...);
}

int TAV::PowerOff() { return Forward(&TAVCOM::PowerOff); }
int TAV::Echo(uint8_t value) { return Forward(&TAVCOM::Echo, value); }
int TAV::GetDebug(DebugRecord* record) { return Forward(&TAVCOM::GetDebug, record); }
int TAV::GetTAVStatus(uint32_t* words, StatusRecord* status, uint16_t* ids) {
  return Forward(&TAVCOM::GetTAVStatus, words, status, ids);
}
int TAV::GetIDArray(char* ids, uint16_t* count, uint32_t timeoutMs) {
  return Forward(&TAVCOM::GetIDArray, ids, count, timeoutMs);
}
int TAV::SetIDArray() { return Forward(&TAVCOM::SetIDArray); }
int TAV::CfgRecall(uint8_t set) { return Forward(&TAVCOM::CfgRecall, set); }
int TAV::CfgSave(uint8_t set) { return Forward(&TAVCOM::CfgSave, set); }
// These five calls go through CfgSave and CfgRecall, so they too return 1 without a command layer.
int TAV::CfgSaveAlt() { return CfgSave(SYS_CFG_ALT); }
int TAV::CfgSaveDef() { return CfgSave(SYS_CFG_BOOT); }
int TAV::CfgRecallAlt() { return CfgRecall(SYS_CFG_ALT); }
int TAV::CfgRecallDef() { return CfgRecall(SYS_CFG_BOOT); }
int TAV::CfgRecallFact() { return CfgRecall(SYS_CFG_FACT0); }
int TAV::CfgDelete(uint8_t set) { return Forward(&TAVCOM::CfgDelete, set); }
int TAV::CoreUnlock() { return Forward(&TAVCOM::CoreUnlock); }
int TAV::CoreComSave() { return Forward(&TAVCOM::CoreComSave); }
int TAV::CoreComRecall() { return Forward(&TAVCOM::CoreComRecall); }
int TAV::CoreInfoSave() { return Forward(&TAVCOM::CoreInfoSave); }
int TAV::CoreInfoRecall() { return Forward(&TAVCOM::CoreInfoRecall); }
// Without a command layer the answer is false rather than an error code.
bool TAV::IsBootMode() { return com_ != nullptr && com_->TakeBootPrompt(); }
int TAV::GetAncillaryPar(AncillaryPar* par) { return Forward(&TAVCOM::GetAncillaryPar, par); }
int TAV::SetAncillaryPar(const AncillaryPar* par) { return Forward(&TAVCOM::SetAncillaryPar, par); }
int TAV::GetBasicPar(BasicPar* par) { return Forward(&TAVCOM::GetBasicPar, par); }
int TAV::SetBasicPar(const BasicPar* par) { return Forward(&TAVCOM::SetBasicPar, par); }
int TAV::GetOperPar(OperPar* par) { return Forward(&TAVCOM::GetOperPar, par); }
int TAV::SetOperPar(const OperPar* par) { return Forward(&TAVCOM::SetOperPar, par); }
int TAV::GetTAC(TACPar* par) { return Forward(&TAVCOM::GetTAC, par); }
int TAV::SetTAC(const TACPar* par, uint8_t mode) { return Forward(&TAVCOM::SetTAC, par, mode); }
int TAV::GetHWPar(HWPar* par) { return Forward(&TAVCOM::GetHWPar, par); }
int TAV::SetHWPar(const HWPar* par) { return Forward(&TAVCOM::SetHWPar, par); }
int TAV::SetADAS(int first, int second) { return Forward(&TAVCOM::SetADAS, first, second); }
int TAV::GetFreqs(int which, FreqTable* table) { return Forward(&TAVCOM::GetFreqs, which, table); }
int TAV::SetFreqs(int which, const FreqTable* table) { return Forward(&TAVCOM::SetFreqs, which, table); }
int TAV::GetCorr(int which, CorrTable* table) { return Forward(&TAVCOM::GetCorr, which, table); }
int TAV::SetCorr(int which, const CorrTable* table) { return Forward(&TAVCOM::SetCorr, which, table); }
int TAV::GetCurrents(CurrentsTable* table) { return Forward(&TAVCOM::GetCurrents, table); }
int TAV::GetBaud(uint8_t port, uint32_t* baud, uint16_t* option) {
  return Forward(&TAVCOM::GetBaud, port, baud, option);
}
int TAV::SetBaud(uint8_t port, uint32_t baud, uint16_t option) {
  return Forward(&TAVCOM::SetBaud, port, baud, option);
}
int TAV::SetRT(uint8_t port, int enable) { return Forward(&TAVCOM::SetRT, port, enable, nullptr); }
int TAV::RunEM(int run) { return Forward(&TAVCOM::RunEM, run); }
int TAV::LogUSB(int on) { return Forward(&TAVCOM::LogUSB, on); }
int TAV::SendRTMsg(uint8_t port, const RTMessage* message) { return Forward(&TAVCOM::SendRTMsg, port, message); }
int TAV::SetTime(uint8_t sensorId, uint32_t seconds, uint8_t flag, uint8_t byte1, uint8_t byte2, uint8_t* replies) {
  return Forward(&TAVCOM::SetTime, sensorId, seconds, flag, byte1, byte2, replies);
}
int TAV::TxReset(int flag) { return Forward(&TAVCOM::TxReset, flag); }
// The second TAVCOM parameter gets nullptr here, and likewise for GetFWVersion below.
int TAV::Command2B(uint8_t value) { return Forward(&TAVCOM::Command2B, value, nullptr); }
int TAV::SetTSC(uint16_t first, uint16_t second) { return Forward(&TAVCOM::SetTSC, first, second); }
int TAV::GetFWVersion(FWVersion* versions) { return Forward(&TAVCOM::GetFWVersion, versions, nullptr); }

// ---------------------------------------------------------------------------
// Survey logging.

int TAV::TSLogOpen(const char* baseName) { return CallOr(kNotConnected, logger_, &DataLogger::TSLogOpen, baseName); }
int TAV::TSLogClose() { return CallOr(kNotConnected, logger_, &DataLogger::TSLogClose); }
int TAV::LogOpen(const char* baseName, const LogOptions* options) {
  return CallOr(kNotConnected, logger_, &DataLogger::LogOpen, baseName, options);
}
// LogMark and LogPaused answer -1 before connect, unlike the other logging calls, which answer 1.
int TAV::LogMark() { return CallOr(-1, logger_, &DataLogger::LogMark); }
int TAV::LogPaused() { return CallOr(-1, logger_, &DataLogger::LogPaused); }
int TAV::LogClose() { return CallOr(kNotConnected, logger_, &DataLogger::LogClose); }
int TAV::LogWriteErrors() { return logger_ != nullptr ? int(logger_->WriteErrors()) : -1; }
// Accepts any arguments and does nothing.
int TAV::Reserved(int, int, int) { return 0; }

int TAV::MeasurementQueueOpen(int capacity) {
  // Opening needs a live port as well as the node, while reading and closing below need only the
  // node.
  if (node_ == nullptr || !IsConnected()) return kNotConnected;
  return node_->Measurements().Open(capacity);
}
int TAV::MeasurementQueueRead(TavMeasurement* records, int max, int timeoutMs, int* count, uint64_t* lost) {
  // Arguments are checked before count is touched. After that, count is 0 on every other early
  // return.
  if (records == nullptr || count == nullptr || max < 1) return kBadArgument;
  *count = 0;
  if (node_ == nullptr) return kNotConnected;
  return node_->Measurements().Read(records, max, timeoutMs, count, lost);
}
int TAV::MeasurementQueueClose() {
  // Closing always reports success, even before connect.
  if (node_ != nullptr) node_->Measurements().Close();
  return 0;
}

// ---------------------------------------------------------------------------
// Calibration.

int TAV::Calibrate(int step, int* first, int* second) {
  std::lock_guard<platform::Lock> g(calibrationLock_);
  if (Calibration::IsStart(step)) {
    // A start is refused with 1 when there is no command layer or a calibration already runs.
    // Because Connect creates the logger before the command layer, a non-null com_ means *logger_
    // below is valid.
    if (com_ == nullptr || calibration_ != nullptr) return kNotConnected;
    int result = kNotConnected;
    calibration_ = Calibration::Start(step, {*this, *logger_, qC4_.get(), qC6_.get(), qCR_.get()}, result);
    return result;
  }
  if (calibration_ == nullptr) return kNotConnected;
  const int result = calibration_->Step(step, first, second);
  // An ended calibration is destroyed after its last step, which lets a new start through.
  if (calibration_->Ended()) calibration_.reset();
  return result;
}

// Configuration files, SaveCfgToFile and LoadCfgFromFile: cfg_files.cpp.
// Firware (slot 74): firmware.cpp.

} // namespace tav
