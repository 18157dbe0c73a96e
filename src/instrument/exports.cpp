// Exported entry points of libWcTAV32.so: ITAV itself, the factory pair and
// the flat API. Only what this file defines with WCTAV_API leaves the
// library; everything else stays hidden.
//
// The flat functions work on the object that createTAVObject made last
// (TAV::Current); without one they return their "no object" value.
#include "WcTAV32.h"
#include "instrument/tav.h"
#include "transport/report.h"

#include <cstdio>
#include <new>
#include <type_traits>

ITAV::ITAV() = default;
ITAV::ITAV(const ITAV&) = default;
ITAV& ITAV::operator=(const ITAV&) = default;
ITAV::~ITAV() = default;

using tav::TAV;

namespace {

constexpr int kNoObject = -1;

// op on the current object, or fallback without one.
template <class Result, class... Params, class... Args>
Result OnCurrent(std::type_identity_t<Result> fallback, Result (TAV::*op)(Params...), Args... args) {
  TAV* t = TAV::Current();
  return t != nullptr ? (t->*op)(args...) : fallback;
}

// op on a given object (createTAVObject made it: every ITAV of this library
// is a TAV); -1 for a null object.
template <class... Params, class... Args>
int OnObject(ITAV* object, int (TAV::*op)(Params...), Args... args) {
  TAV* t = static_cast<TAV*>(object);
  return t != nullptr ? (t->*op)(args...) : kNoObject;
}

// The two Connect slots.
constexpr int (TAV::*ConnectByNumber)(int) = &TAV::Connect;
constexpr int (TAV::*ConnectByName)(const char*) = &TAV::Connect;

} // namespace

extern "C" {

ITAV* createTAVObject() {
  tav::SayFormat(TAV_DIAG_INFO, tav::Stream::Out, "WcTavDll Ver: %s\r\n", tav::LibVersion());
  TAV* object = new (std::nothrow) TAV;
  TAV::SetCurrent(object);
  return object;
}

void destroyTAVObject(ITAV* object) {
  delete object;
  TAV::SetCurrent(nullptr);
}

bool IsConnected() { return OnCurrent(false, &TAV::IsConnected); }
const char* GetLibVersion() { return OnCurrent(nullptr, &TAV::GetLibVersion); }
int Connect(int portNumber) { return OnCurrent(kNoObject, ConnectByNumber, portNumber); }

int DisConnect() {
  TAV* t = TAV::Current();
  if (t != nullptr) t->DisConnect();
  TAV::SetCurrent(nullptr);
  return 0;
}

int GetFWVersion(FWVersion* versions) { return OnCurrent(kNoObject, &TAV::GetFWVersion, versions); }
int GPSPort(int on) { return OnCurrent(kNoObject, &TAV::SetRT, 2, on); }
int SetGPSBaud(int baud) { return OnCurrent(kNoObject, &TAV::SetBaud, 2, uint32_t(baud), 4); }
int RunEM(int run) { return OnCurrent(kNoObject, &TAV::RunEM, run); }
int PowerOff() { return OnCurrent(kNoObject, &TAV::PowerOff); }

// A null table is refused here, without touching the instrument.
int GetCurrents(CurrentsTable* table) {
  return table != nullptr ? OnCurrent(kNoObject, &TAV::GetCurrents, table) : kNoObject;
}
int GetFreqs(int which, FreqTable* table) {
  return table != nullptr ? OnCurrent(kNoObject, &TAV::GetFreqs, which, table) : kNoObject;
}
int SetFreqs(int which, FreqTable* table) {
  return table != nullptr ? OnCurrent(kNoObject, &TAV::SetFreqs, which, table) : kNoObject;
}

int GetSigIPQValues(float* sum, float* ip, float* qd, uint32_t* time, uint16_t* count, uint16_t* valueA,
                    uint16_t* valueB, uint16_t* received) {
  return OnCurrent(kNoObject, &TAV::GetSigIPQValues, sum, ip, qd, time, count, valueA, valueB, received);
}
int GetIQEMD(IQEMD* record, uint32_t* time) { return OnCurrent(kNoObject, &TAV::GetIQEMD, record, time); }
int GetPOSD(POSD* record, uint32_t* time) { return OnCurrent(kNoObject, &TAV::GetPOSD, record, time); }

int LogUSB(int on) { return OnCurrent(kNoObject, &TAV::LogUSB, on); }
int LogOpen(char* name, LogOptions* options) { return OnCurrent(kNoObject, &TAV::LogOpen, name, options); }
int LogClose() { return OnCurrent(kNoObject, &TAV::LogClose); }
int LogPaused() { return OnCurrent(kNoObject, &TAV::LogPaused); }
int LogMark() { return OnCurrent(kNoObject, &TAV::LogMark); }

int CfgSaveDef() { return OnCurrent(kNoObject, &TAV::CfgSaveDef); }
int CfgSaveAlt() { return OnCurrent(kNoObject, &TAV::CfgSaveAlt); }
int CfgRecallAlt() { return OnCurrent(kNoObject, &TAV::CfgRecallAlt); }
int CfgRecallDef() { return OnCurrent(kNoObject, &TAV::CfgRecallDef); }
int CfgRecallFact() { return OnCurrent(kNoObject, &TAV::CfgRecallFact); }
int SaveCfgToFile(const char* path) { return OnCurrent(kNoObject, &TAV::SaveCfgToFile, path); }
int LoadCfgFromFile(const char* path) { return OnCurrent(kNoObject, &TAV::LoadCfgFromFile, path); }

void SetDiagnosticsHandler(TavDiagnosticsHandler handler, void* user) { tav::SetDiagnostics(handler, user); }
int GetLogWriteErrors() { return OnCurrent(kNoObject, &TAV::LogWriteErrors); }

int MeasurementQueueOpen(ITAV* object, int capacity) {
  return OnObject(object, &TAV::MeasurementQueueOpen, capacity);
}
int MeasurementQueueRead(ITAV* object, TavMeasurement* records, int max, int timeoutMs, int* count,
                         uint64_t* lost) {
  return OnObject(object, &TAV::MeasurementQueueRead, records, max, timeoutMs, count, lost);
}
int MeasurementQueueClose(ITAV* object) { return OnObject(object, &TAV::MeasurementQueueClose); }

} // extern "C"

int Connect(char* portName) { return OnCurrent(kNoObject, ConnectByName, portName); }
// "Firware" is the published name: keep the spelling.
int Firware(const char* imagePath) { return OnCurrent(kNoObject, &TAV::Firware, imagePath); }
int GetGPSGGA(GPSGGA* record, unsigned* time) { return OnCurrent(kNoObject, &TAV::GetGPSGGA, record, time); }
