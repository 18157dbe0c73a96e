// TAVcFW32: the updater's run state, menu and key dispatch.
#pragma once
#include <cstdint>
#include <string>

#include "WcTAV32.h"
#include "platform/instance.h"

namespace tav::updater {

// Values kept for the whole run.
struct RunState {
  int comNumber = 1;         // port number (0 when a device path was chosen)
  std::string portName;      // device path of the port
  int imageKind = -1;        // 0 VOVIZ, 1 VERIR, 2 ARMPQ, 4 RURURA, -1 unknown
  bool oldFirmware = false;  // firmware dated before 220726
  std::string setCfgName;    // --setcfg: factory folder for the L key
  std::string baseDir;       // ends with the path separator (or is empty)
  uint8_t sensorId = 0;
  bool flashingMode = false; // the instrument answers only through its boot loader
  bool configLoadHidden = false;
  int keyMode = 7;           // action keys are dispatched only in mode 7
  bool unfinished = false;   // a job on the configuration sets was left unfinished
  ITAV* instrument = nullptr; // null once the run has ended it
  void* library = nullptr;
  platform::InstanceLock instance;
};

// Exit code of a run in which a job on the configuration sets (F on old
// firmware, L) was left unfinished; the screen said what and where the saved
// settings are.
constexpr int kExitUnfinished = 4;

// Runs the program; returns its exit code (some paths end the process).
int RunUpdater(int argc, char** argv);

// Firmware kind from a version text such as "VOVIZ.230101": the first
// marker found (VOVIZ., VERIR., ARMPQ., RURURA.) gives 0, 1, 2 or 4, and
// the date number behind it decides oldFirmware (below 220726). -1 when no
// marker is found (oldFirmware then unchanged).
int ImageKindFromVersion(const std::string& version, bool& oldFirmware);

void ShowMenu(const RunState& run);
// Acts on one menu key; 0 means the run is finished.
int DispatchKey(RunState& run, int key);
// Sends the power-off command; 1 without an instrument.
int PowerOffInstrument(RunState& run);

} // namespace tav::updater
