// TAV: the instrument object behind ITAV.
//
// One object per connection. It owns the receive buffer pool and the queues
// between the threads, the sensor data node, the survey logger and the
// command layer with its serial node. Data getters read the node; command
// slots forward to TAVCOM and return 1 while there is none.
//
// Queue roles: "qCR" free receive buffers; "qC2" replies for TAVCOM; "qC3"
// streaming packets for SNODE; "qC4" decoded packets for the logger (which
// returns them to "qCR"); while a calibration runs its thread reads "qC4" and
// passes the packets on through "qC6" to the logger. "qC1", "qC5" and the
// GPS/MAG relay queues are created with the others for the optional routes.
#pragma once
#include "WcTAV32.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tav {

class Calibration;
class DataLogger;
class FFQ;
class SNODE;
class TAVCOM;

constexpr uint16_t kReceivePoolSize = 70;
constexpr uint16_t kRelayPoolSize = 20;
constexpr int kQueuesFailed = 4;
constexpr int kNodeFailed = 5;
constexpr int kNoData = TAV_NO_NEW_DATA;

// "WTAVLIB.1.4 [built: <date>, <time>]".
const char* LibVersion();

class TAV : public ITAV {
public:
  TAV();
  // A running calibration (ended without commands), the logger, the serial
  // node (through TAVCOM), SNODE, then the queues and buffer blocks.
  ~TAV() override;

  // The object the flat API works on (the one createTAVObject made last);
  // a destroyed object stops being current.
  static TAV* Current() { return current_.load(); }
  static void SetCurrent(TAV* object) { current_.store(object); }

  int Connect(int portNumber) override;
  int Connect(const char* portName) override;
  bool IsConnected() override;
  int DisConnect() override;
  const char* GetLibVersion() override;

  int GetTSValue(float* value, uint32_t* time, uint16_t* count, uint16_t* status) override;
  int GetTSHistory(float* values, uint32_t* times, uint16_t* count, uint16_t* enabled, uint32_t* lost) override;
  int GetUEMD(float* a1, float* a2, float* b1, float* b2, uint32_t* time, uint16_t* count, uint16_t* valueA,
              uint16_t* valueB, uint16_t* received) override;
  int GetSigIPQValues(float* sum, float* ip, float* qd, uint32_t* time, uint16_t* count, uint16_t* valueA,
                      uint16_t* valueB, uint16_t* received) override;
  int GetSigIValues(float* values, uint32_t* time, uint16_t* count, uint16_t* valueA, uint16_t* valueB,
                    uint16_t* received) override;
  int GetSigQValues(float* values, uint32_t* time, uint16_t* count, uint16_t* valueA, uint16_t* valueB,
                    uint16_t* received) override;
  int GetRADAS(uint32_t* two, uint32_t* four, uint16_t* count) override;
  int GetTACD(float* two, float* first, float* second, uint16_t* count, uint32_t* time, uint16_t* status,
              uint16_t* received) override;

  int PowerOff() override;
  int Echo(uint8_t value) override;
  int GetDebug(DebugRecord* record) override;
  int GetTAVStatus(uint32_t* words, StatusRecord* status, uint16_t* ids) override;
  int GetIDArray(char* ids, uint16_t* count, uint32_t timeoutMs) override;
  int SetIDArray() override;
  int CfgRecall(uint8_t set) override;
  int CfgSave(uint8_t set) override;
  int CfgSaveAlt() override;
  int CfgSaveDef() override;
  int CfgRecallAlt() override;
  int CfgRecallDef() override;
  int CfgRecallFact() override;
  int CfgDelete(uint8_t set) override;
  int CoreUnlock() override;
  int CoreComSave() override;
  int CoreComRecall() override;
  int CoreInfoSave() override;
  int CoreInfoRecall() override;
  bool IsBootMode() override;
  int GetAncillaryPar(AncillaryPar* par) override;
  int SetAncillaryPar(const AncillaryPar* par) override;
  int GetBasicPar(BasicPar* par) override;
  int SetBasicPar(const BasicPar* par) override;
  int GetOperPar(OperPar* par) override;
  int SetOperPar(const OperPar* par) override;
  int GetTAC(TACPar* par) override;
  int SetTAC(const TACPar* par, uint8_t mode) override;
  int GetHWPar(HWPar* par) override;
  int SetHWPar(const HWPar* par) override;
  int SetADAS(int first, int second) override;
  int GetFreqs(int which, FreqTable* table) override;
  int SetFreqs(int which, const FreqTable* table) override;
  int GetCorr(int which, CorrTable* table) override;
  int SetCorr(int which, const CorrTable* table) override;
  int GetCurrents(CurrentsTable* table) override;
  int GetBaud(uint8_t port, uint32_t* baud, uint16_t* option) override;
  int SetBaud(uint8_t port, uint32_t baud, uint16_t option) override;
  int SetRT(uint8_t port, int enable) override;
  int RunEM(int run) override;
  int LogUSB(int on) override;
  int SendRTMsg(uint8_t port, const RTMessage* message) override;
  int SetTime(uint8_t sensorId, uint32_t seconds, uint8_t flag, uint8_t byte1, uint8_t byte2,
              uint8_t* replies) override;
  int TxReset(int flag) override;
  int Command2B(uint8_t value) override;
  int SetTSC(uint16_t first, uint16_t second) override;

  int TSLogOpen(const char* baseName) override;
  int TSLogClose() override;
  int LogOpen(const char* baseName, const LogOptions* options) override;
  int LogMark() override;
  int LogPaused() override;
  int LogClose() override;
  // Survey-file writes that failed since the last LogOpen; -1 before connect.
  int LogWriteErrors();
  int Reserved(int a, int b, int c) override;

  // The measurement queue, as the flat MeasurementQueue functions say.
  int MeasurementQueueOpen(int capacity);
  int MeasurementQueueRead(TavMeasurement* records, int max, int timeoutMs, int* count, uint64_t* lost);
  int MeasurementQueueClose();

  // Configuration files and the jobs around them (cfg_files.cpp).
  int CfgFileRead(const char* path, AncillaryPar* anc, CfgRecord* cfg, CalRecord* cal) override;
  // The identity comes from the instrument (GetAncillaryPar); when it cannot
  // be read, no file is written and the result is GetAncillaryPar's.
  int CfgFileWrite(const CfgRecord* cfg, const CalRecord* cal, const char* path) override;
  int AncFileRead(const char* path, AncillaryPar* anc) override;
  int AncFileWrite(const AncillaryPar* anc, const char* path) override;
  // The calibration procedure (instrument/calibration.h); 1 before connect.
  int Calibrate(int step, int* first, int* second) override;
  // The active configuration and the calibration set into one file. The
  // calibration set is read by recalling it while the active configuration
  // waits in SYS_CFG_TMP, which is recalled afterwards (once more if that
  // fails). The file is written only when it holds everything it should:
  //   - a read of the active configuration fails: its result, no file;
  //   - the park fails: its result, no file, the calibration set never
  //     recalled (the active configuration stays as it is);
  //   - the instrument keeps no calibration set (the recall answers status
  //     2): "Calibration cfg not available!", the file with an empty
  //     calibration part, CfgFileWrite's result;
  //   - any other failure of the calibration part: that line too, no file,
  //     the failure's result;
  //   - the active configuration cannot be recalled from SYS_CFG_TMP: the
  //     file is written, a line says that the calibration set is active now,
  //     and the result is the recall's (never 0).
  // The first failure decides; results are never added up.
  int SaveCfgToFile(const char* path) override;
  // A configuration file into the instrument: the active configuration
  // (BasicPar, OperPar, HWPar, tables) and, when the file has calibration
  // frequencies, the calibration set. The active configuration first waits
  // in SYS_CFG_TMP (park fails: its result, nothing sent). The calibration
  // set is saved only when its three sends and CoreUnlock were accepted, the
  // boot set only when every send of the file's configuration was. At the
  // first failure nothing more is sent or saved, the active configuration
  // is recalled from SYS_CFG_TMP and that failure is the result; a line
  // tells which sets were saved. Records that cannot be read first from the
  // instrument (for the fields no key carries): that result, nothing sent.
  int LoadCfgFromFile(const char* path) override;
  int Firware(const char* imagePath) override; // "Firware": the interface's own spelling, keep it
  int GetFWVersion(FWVersion* versions) override;

  // Readers of the flat API. -1 null record, 2 null time, 1 no node,
  // 21 nothing new (GetIQEMD: also a record without pairs), else 0.
  // GetPOSD and GetGPSGGA share one new flag.
  int GetIQEMD(IQEMD* record, uint32_t* time);
  int GetPOSD(POSD* record, uint32_t* time);
  int GetGPSGGA(GPSGGA* record, unsigned* time);

private:
  // 0, or kQueuesFailed (the failing queue is printed).
  int InitQueues();
  // Recalls the configuration parked in SYS_CFG_TMP, trying twice; 0 or the
  // last recall's result.
  int RestoreParked();
  // Runs a TAVCOM operation; 1 while there is no command layer.
  template <class... Params, class... Args>
  int Forward(int (TAVCOM::*op)(Params...), Args... args);
  // No data node yet (before connect): writes count 0 where the getter has one.
  bool Detached(uint16_t* count);
  // The latest GGAD fix into record (through convert) and its time: -1 null
  // record, 2 null time, 1 no node, 21 nothing new, else 0.
  template <class Record, class Time, class Convert>
  int ReadFix(Record* record, Time* time, Convert convert);
  // The latest NEMD into the outputs (any may be null): 1, 21 or 0.
  int ReadNEMD(float* ip, float* qd, float* sum, uint32_t* time, uint16_t* count, uint16_t* valueA,
               uint16_t* valueB, uint16_t* received);

  static std::atomic<TAV*> current_;

  bool queuesReady_ = false;
  std::unique_ptr<DataLogger> logger_;
  std::unique_ptr<SNODE> node_;
  std::unique_ptr<TAVCOM> com_;
  platform::Lock calibrationLock_; // steps of the calibration, one at a time
  std::unique_ptr<Calibration> calibration_;
  std::unique_ptr<FFQ> qER_GPS_, qEW_GPS_, qFR_MAG_, qFW_MAG_;
  std::unique_ptr<uint8_t[]> poolBlock_, magBlock_, gpsBlock_;
  std::unique_ptr<FFQ> qCR_, qC1_, qC2_, qC3_, qC4_, qC5_, qC6_;
};

} // namespace tav
