// Exported entry points of libWcTAV32.so: ITAV itself, the factory pair and
// the flat API. Only what this file defines with WCTAV_API leaves the
// library; everything else stays hidden.
//
// The flat functions work on the object that createTAVObject made last
// (TAV::Current); without one they return their "no object" value.
#include "WcTAV32.h"
#include "instrument/tav.h"

#include <cstdio>
#include <new>

ITAV::ITAV() = default;
ITAV::ITAV(const ITAV&) = default;
ITAV& ITAV::operator=(const ITAV&) = default;
ITAV::~ITAV() = default;

using tav::TAV;

namespace {

constexpr int kNoObject = -1;

} // namespace

extern "C" {

ITAV* createTAVObject() {
  std::printf("WcTavDll Ver: %s\r\n", tav::LibVersion());
  TAV* object = new (std::nothrow) TAV;
  TAV::SetCurrent(object);
  return object;
}

void destroyTAVObject(ITAV* object) {
  delete object;
  TAV::SetCurrent(nullptr);
}

bool IsConnected() {
  TAV* t = TAV::Current();
  return t != nullptr && t->IsConnected();
}

const char* GetLibVersion() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->GetLibVersion() : nullptr;
}

int Connect(int portNumber) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->Connect(portNumber) : kNoObject;
}

int DisConnect() {
  TAV* t = TAV::Current();
  if (t != nullptr) t->DisConnect();
  TAV::SetCurrent(nullptr);
  return 0;
}

int GetFWVersion(FWVersion* versions) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->GetFWVersion(versions) : kNoObject;
}

int GPSPort(int on) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->SetRT(2, on) : kNoObject;
}

int SetGPSBaud(int baud) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->SetBaud(2, uint32_t(baud), 4) : kNoObject;
}

int RunEM(int run) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->RunEM(run) : kNoObject;
}

int PowerOff() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->PowerOff() : kNoObject;
}

int GetCurrents(CurrentsTable* table) {
  TAV* t = TAV::Current();
  return t != nullptr && table != nullptr ? t->GetCurrents(table) : kNoObject;
}

int GetFreqs(int which, FreqTable* table) {
  TAV* t = TAV::Current();
  return t != nullptr && table != nullptr ? t->GetFreqs(which, table) : kNoObject;
}

int SetFreqs(int which, FreqTable* table) {
  TAV* t = TAV::Current();
  return t != nullptr && table != nullptr ? t->SetFreqs(which, table) : kNoObject;
}

int GetSigIPQValues(float* sum, float* ip, float* qd, uint32_t* time, uint16_t* count, uint16_t* valueA,
                    uint16_t* valueB, uint16_t* received) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->GetSigIPQValues(sum, ip, qd, time, count, valueA, valueB, received) : kNoObject;
}

int GetIQEMD(IQEMD* record, uint32_t* time) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->GetIQEMD(record, time) : kNoObject;
}

int GetPOSD(POSD* record, uint32_t* time) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->GetPOSD(record, time) : kNoObject;
}

int LogUSB(int on) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->LogUSB(on) : kNoObject;
}

int LogOpen(char* name, LogOptions* options) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->LogOpen(name, options) : kNoObject;
}

int LogClose() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->LogClose() : kNoObject;
}

int LogPaused() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->LogPaused() : kNoObject;
}

int LogMark() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->LogMark() : kNoObject;
}

int CfgSaveDef() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->CfgSaveDef() : kNoObject;
}

int CfgSaveAlt() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->CfgSaveAlt() : kNoObject;
}

int CfgRecallAlt() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->CfgRecallAlt() : kNoObject;
}

int CfgRecallDef() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->CfgRecallDef() : kNoObject;
}

int CfgRecallFact() {
  TAV* t = TAV::Current();
  return t != nullptr ? t->CfgRecallFact() : kNoObject;
}

int SaveCfgToFile(const char* path) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->SaveCfgToFile(path) : kNoObject;
}

int LoadCfgFromFile(const char* path) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->LoadCfgFromFile(path) : kNoObject;
}

} // extern "C"

int Connect(char* portName) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->Connect(static_cast<const char*>(portName)) : kNoObject;
}

int Firware(const char* imagePath) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->Firware(imagePath) : kNoObject;
}

int GetGPSGGA(GPSGGA* record, unsigned* time) {
  TAV* t = TAV::Current();
  return t != nullptr ? t->GetGPSGGA(record, time) : kNoObject;
}
