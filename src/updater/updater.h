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
  int keyMode = 7;           // action keys are dispatched only in mode 7 (kKeysActive)
  bool unfinished = false;   // a job on the configuration sets was left unfinished
  bool reflashed = false;    // R sent the files and the operator re-powered TAV
  int endCode = -1;          // set by a key whose job ends the run at once (no power-off): the exit code
  ITAV* instrument = nullptr; // null once the run has ended it
  void* library = nullptr;
  ITAV* (*create)() = nullptr; // the library's createTAVObject, to connect again after R
  platform::InstanceLock instance;
};

// Exit codes of the program, one per way a run ends. Every code but 0 comes
// after a line saying what went wrong. The usage text (--help) and the
// manual list the same table (kExitCodes).
enum ExitCode : int {
  kExitOk = 0,              // ended by X or x, or after a job that ends the run
  kExitCannotStart = 1,     // another copy runs, the library cannot be loaded, or the type prompt was cancelled
  kExitNoObject = 2,        // the library made no instrument object
  kExitNoConnection = 3,    // no createTAVObject in the library, or the port cannot be used or connected
  kExitUnfinished = 4,      // a job on the configuration sets (F on old firmware, L) was left unfinished
  kExitNoSensor = 5,        // neither a sensor nor a boot loader answered on the port
  kExitUnknownFirmware = 6, // the firmware version names no known kind: it cannot be updated
  kExitNoImage = 7,         // F: no usable firmware image was found
  kExitFlashNotSent = 8,    // R: a file did not go whole to the boot loader
  kExitFlashNotReady = 9,   // R: a loader did not signal ready after its stage byte
  kExitUsage = 100,         // the usage text was printed
};
struct ExitCodeText {
  int code;
  const char* meaning;
};
extern const ExitCodeText kExitCodes[11];

// Key modes: action keys are dispatched only in kKeysActive; the digits 1
// to 6 hold them, 7 (or Esc) lets them act again.
constexpr int kKeysActive = 7;
constexpr int kEscape = 27;

// The keys of the normal menu beyond the three lines of old, in the same
// style, and their meaning for the usage text.
struct KeyText {
  const char* line;  // menu line, "" when the key has none
  const char* usage; // "X", "F", ... and its meaning
};
extern const KeyText kKeyTexts[10];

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
// After R gave up or failed (the instrument object is gone): a new object on
// run.portName, the sensor searched once (or the boot loader's prompt, which
// sets flashingMode). Prints what it found; false (and no instrument) when
// the port cannot be connected.
bool ConnectAgain(RunState& run);

} // namespace tav::updater
