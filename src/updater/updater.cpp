/*
 * Runs one updater session. It claims a single-instance lock, reads the options, loads the
 * instrument library and makes an instrument object through its createTAVObject. It then connects
 * to a port named on the command line or picked at the prompt, looks for a sensor or the boot
 * loader, and reads the firmware kind. After that it shows the menu and loops over keys. Every
 * step reads and writes one RunState, and EndRun tears it down in a fixed order: the instrument
 * first, then the instance claim. A job that returns 0 ends the run after a power-off, while a job
 * that sets endCode ends it at once.
 */
#include "updater/updater.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dynlib.h"
#include "platform/ports.h"
#include "platform/serial.h"
#include "tav_version.h"
#include "updater/calibration_dialog.h"
#include "updater/cfg_transfer.h"
#include "updater/cmdopt.h"
#include "updater/console_io.h"
#include "updater/firmware_update.h"
#include "updater/folder_code.h"
#include "updater/portinfo.h"
#include "updater/status_display.h"

namespace tav::updater {
namespace {

using platform::ConsoleSetAttribute;
using platform::SleepMs;

// Printed with %g, so it shows as "32.03".
constexpr double kUpdaterVersion = 32.03;
// Compared with the date number that follows a version marker: "VOVIZ.220101" gives 220101, which
// is below this, so oldFirmware becomes true.
constexpr long kOldFirmwareBefore = 220726;
// Seconds spent polling for the boot loader's prompt after no sensor ID came back.
constexpr int kSearchRounds = 5;
// Size of the ID buffer passed to GetIDArray; the count goes in as this room and comes back as the
// number of sensors that answered.
constexpr uint16_t kIdRoom = 1; // the updater works with one sensor

// A port named on the command line or at the prompt: a number from the port
// list or a device path.
struct PortChoice {
  // Zero means no number was given; atoi also yields 0 for text that is not a number.
  long number = 0;
  std::string path;
  // A choice that is not usable makes RunUpdater list the ports and ask.
  bool Usable() const { return number > 0 || !path.empty(); }
};

// Only a value starting with "/" is a path; anything else goes through atoi, so "COM3" gives 0 and
// leads to the port prompt.
PortChoice PortFromOption(const std::string& value) {
  PortChoice choice;
  if (value.starts_with("/"))
    choice.path = value;
  else
    choice.number = std::atoi(value.c_str());
  return choice;
}

// Indexes paths and descriptions with the position in numbers, so both must be at least as long as
// numbers.
void ListPorts(const CPortInfo& ports) {
  if (ports.numbers.empty()) {
    PrintColoured(ConsoleColour::BrightRed, " No installed ports visible!\n ");
    return;
  }
  PrintColoured(ConsoleColour::BrightYellow, " \r\nCOM-number: For Available/Installed ports\n ");
  for (size_t i = 0; i < ports.numbers.size(); ++i)
    PrintColoured(ConsoleColour::BrightCyan, "   %u\t  : For %s-%s\n ", unsigned(ports.numbers[i]),
                  ports.paths[i].c_str(), ports.descriptions[i].c_str());
}

// The first non-blank character decides the reading: '/' takes a whole word as a device path,
// anything else a number.
PortChoice AskPort() {
  PrintColoured(ConsoleColour::BrightYellow, " \rEnter a COM-number to connect to:  ");
  PortChoice choice;
  LinePrompt prompt;
  SkipBlanks();
  if (platform::ConsolePeekChar() == '/')
    choice.path = TakeWord();
  else
    choice.number = TakeNumber();
  // Drops the rest of the typed line so it is not read later as menu keys.
  DiscardLine();
  return choice;
}

// After a refused instance claim: which lock and who holds it.
void ExplainInstance(const platform::InstanceLock& lock) {
  // A recorded failure to make the claim is reported first; otherwise the holder's process id is
  // given when it is known.
  if (!lock.Failure().empty())
    std::fprintf(stderr, "TAVcFW32: cannot make the claim %s: %s\n", lock.Where().c_str(), lock.Failure().c_str());
  else if (lock.HolderPid() > 0)
    std::fprintf(stderr, "TAVcFW32: the lock file %s is held by process %ld\n", lock.Where().c_str(),
                 lock.HolderPid());
  else
    std::fprintf(stderr, "TAVcFW32: %s is held by another process (its process id is not known)\n",
                 lock.Where().c_str());
}

// Ends the run: the instrument object, then the instance claim. Returns the
// exit code: a job's own (endCode), else kExitUnfinished or 0.
int EndRun(RunState& run) {
  // The instrument is disconnected before the pointer is cleared, and the claim is released last.
  if (run.instrument) run.instrument->DisConnect();
  run.instrument = nullptr;
  run.instance.Release();
  // A job's own exit code wins over the unfinished flag.
  if (run.endCode >= 0) return run.endCode;
  return run.unfinished ? kExitUnfinished : kExitOk;
}

// Finds the sensor, or the boot loader's prompt. False when neither answered
// (the run is then over).
bool SearchSensor(RunState& run) {
  PrintColoured(ConsoleColour::Grey, "\r>:Searching for available TAV..\r\n");
  char ids[kIdRoom] = {0};
  uint16_t count = kIdRoom;
  // 2000 is passed as the library's wait for the ID answer.
  run.instrument->GetIDArray(ids, &count, 2000);
  if (count > 0) {
    // Only the first ID is kept as the sensor; a count above one is reported, but the run goes on.
    run.sensorId = uint8_t(ids[0]);
    std::printf("Found ID:");
    // std::min stops the print at the buffer's room when the library reports more sensors than
    // fit.
    for (uint16_t i = 0; i < std::min(count, kIdRoom); ++i) std::printf(" %d ", int(ids[i]));
    if (count == 1)
      std::printf("\n");
    else
      std::printf("Requested differs from accounted count of sensors\r\n");
    return true;
  }
  // Two boot-mode answers are needed, so the earliest accept is in the second round, after one
  // second of sleep; five rounds bound the wait to about five seconds.
  int prompts = 0;
  for (int round = 0; round < kSearchRounds; ++round) {
    prompts += run.instrument->IsBootMode() ? 1 : 0;
    if (prompts > 1) {
      run.flashingMode = true;
      // Key mode 7 lets the flashing menu's keys (R, N) be dispatched at once.
      run.keyMode = 7;
      std::printf("In Booting mode!\n");
      return true;
    }
    SleepMs(1000);
  }
  std::printf("ERROR: No sensors found!\r\n");
  std::printf("Neither a sensor nor a boot loader answered on %s: check the cable and that TAV is powered on, "
              "then start again (exit code %d).\r\n",
              run.portName.c_str(), kExitNoSensor);
  // The object is deleted and the claim released here, so RunUpdater only returns kExitNoSensor.
  delete run.instrument;
  run.instrument = nullptr;
  run.instance.Release();
  return false;
}

// Reads the firmware version; false when its kind is unknown (run over).
bool CheckFirmware(RunState& run) {
  FWVersion versions[1]{};
  // A failed version read does not end the run: imageKind stays as it was, and -1 leads to the
  // type prompt on the first action key.
  if (run.instrument->GetFWVersion(versions) != 0) return true;
  // strnlen bounds the text by the field's size, so a version that fills the field without a
  // terminator is still read.
  const std::string text(versions[0].version, strnlen(versions[0].version, sizeof versions[0].version));
  // "firware" (sic) is the program's established text: keep it byte for byte.
  PrintColoured(ConsoleColour::BrightMagenta, "Current (old) firware version for Sensor ID%d : %s\n", int(run.sensorId),
                text.c_str());
  // May also set oldFirmware; when no marker matches, oldFirmware is left as it was.
  run.imageKind = ImageKindFromVersion(text, run.oldFirmware);
  if (run.imageKind >= 0) return true;
  std::printf("Current (old) firware version:%sCannot be updated! ERROR!\n", text.c_str());
  std::printf("The version names no known instrument kind (VOVIZ., VERIR., ARMPQ., RURURA.): the run ends "
              "(exit code %d).\r\n",
              kExitUnknownFirmware);
  return false;
}

// The L line of the menu is left out for instruments whose receive table
// shows they are not configured from a factory folder.
void CheckConfigLoad(RunState& run) {
  FreqTable rx{};
  if (run.instrument->GetFreqs(TAV_FREQ_RX, &rx) != 0) return;
  // For example, three receive frequencies hide L, one frequency of 33 keeps it, and zero or more
  // than ten keep it. A failed GetFreqs keeps it too.
  if ((rx.count >= 2 && rx.count <= 10) || (rx.count == 1 && rx.freqs[0] != 33)) run.configLoadHidden = true;
}

// The type prompt; false when the operator cancelled.
bool AskImageKind(RunState& run) {
  std::printf("Specify type of instrument to upgrade, Enter [K-TAV2, H-TAV2H, Q-PLOVQ]: ");
  // Upper and lower case are both accepted; any other answer cancels. Kind 4 can only come from
  // the version or --typefw.
  switch (ReadNonBlank()) {
  case 'K':
  case 'k':
    run.imageKind = 0;
    return true;
  case 'H':
  case 'h':
    run.imageKind = 1;
    return true;
  case 'Q':
  case 'q':
    run.imageKind = 2;
    return true;
  default:
    return false;
  }
}

int ConfigurationKey(RunState& run) {
  // --setcfg skips the prompt for every L press in the run.
  std::string name = run.setCfgName;
  if (name.empty()) {
    std::printf("Enter factory settings folder-name supplied: (eg.K2-000-7087, KH-000-016L):\n");
    std::printf("(or the six-digit run number of saved settings to restore, eg.004711)\n");
    name = ReadWord();
  }
  if (!run.instrument) {
    std::printf("ERROR: TAV not Connected!\r\n");
    // Returning 1 keeps the key loop running.
    ShowMenu(run);
    return 1;
  }
  ITAV& tav = *run.instrument;
  // A name that parses as a saved run number restores that run; any other name is turned into a
  // folder code.
  if (int saved = 0; SavedRunNumber(name, saved)) {
    LogStart("RestoreConfigs");
    const int r = LogResult("RestoreConfigs", RestoreConfigs(tav, run.baseDir, saved));
    // The flag only ever turns on; EndRun then gives kExitUnfinished unless a job set endCode.
    run.unfinished |= r != 0;
    ShowMenu(run);
    return r;
  }
  // The callback lets MakeFolderCode read the instrument's status word, reporting success when
  // GetTAVStatus returns 0.
  const FolderCode folder = MakeFolderCode(name, [&tav](uint32_t& word) {
    StatusRecord status{};
    uint16_t id = 0;
    return tav.GetTAVStatus(&word, &status, &id) == 0;
  });
  LogStart("LoadConfigs");
  const int r = LoadConfigs(tav, std::string(run.baseDir), folder.code, folder.number, folder.kind);
  LogResult("LoadConfigs", r);
  run.unfinished |= r != 0;
  ShowMenu(run);
  // 0 makes KeyLoop power the instrument off and end the run.
  return r;
}

int KeyLoop(RunState& run) {
  // Kept across polls, so x or X is acted on after the 50 ms sleep below.
  int lastKey = 0;
  for (;;) {
    if (platform::ConsoleKeyWaiting()) {
      const int key = platform::ConsoleReadChar();
      // The end of piped input ends the run as "x" does.
      lastKey = key < 0 ? 'x' : key;
      // Digit 7 equals kKeysActive, so '7' releases the action keys just as Esc does.
      if (lastKey >= '1' && lastKey <= '7') {
        run.keyMode = lastKey - '0';
        ShowMenu(run);
      } else if (lastKey == kEscape) {
        run.keyMode = kKeysActive;
        ShowMenu(run);
      } else if (lastKey == 'h') {
        ShowMenu(run);
      } else if (lastKey != 'x' && lastKey != 'X' && run.keyMode == kKeysActive) {
        const int r = DispatchKey(run, lastKey);
        // Checked before r, so a job that ends the run skips the power-off.
        if (run.endCode >= 0) return EndRun(run); // the job said the run ends
        // Any non-zero result keeps the loop going with the menu already shown by the job.
        if (r == 0) {
          SleepMs(50);
          PowerOffInstrument(run);
          // After R the instrument object is gone: the line above is not the
          // last word on a job that was done.
          if (run.reflashed)
            std::printf("Reflash finished: TAV was re-powered by hand, so there was nothing left to power off. "
                        "All Done.\r\n");
          return EndRun(run);
        }
      } else if (lastKey != 'x' && lastKey != 'X') {
        std::printf("\rKey %c held (key mode %d): press 7 or Esc to let the action keys act\r\n",
                    lastKey >= 32 && lastKey < 127 ? char(lastKey) : '?', run.keyMode);
      }
    }
    SleepMs(50);
    // x leaves TAV powered; X powers it off before ending.
    if (lastKey == 'x') return EndRun(run);
    if (lastKey == 'X') {
      PowerOffInstrument(run);
      return EndRun(run);
    }
  }
}

} // namespace

// One row per ExitCode value, eleven in all, for the usage text.
const ExitCodeText kExitCodes[11] = {
    {kExitOk, "ended by X or x, or after a job that ends the run (F, L, R done)"},
    {kExitCannotStart, "another copy runs, the library cannot be loaded, or the type prompt was cancelled"},
    {kExitNoObject, "the library made no instrument object"},
    {kExitNoConnection, "the library has no createTAVObject, or the port cannot be used or connected"},
    {kExitUnfinished, "a job on the configuration sets (F on old firmware, L) was left unfinished"},
    {kExitNoSensor, "no sensor and no boot loader answered on the port"},
    {kExitUnknownFirmware, "the firmware version names no known instrument kind: it cannot be updated"},
    {kExitNoImage, "F: no usable firmware image was found"},
    {kExitFlashNotSent, "R: a file did not go whole to the boot loader"},
    {kExitFlashNotReady, "R: a loader did not signal ready"},
    {kExitUsage, "the usage text was printed (--help)"},
};

// An empty line means ShowMenu prints nothing for that key; X, F and L get their menu lines from
// ShowMenu itself.
const KeyText kKeyTexts[10] = {
    {"", "X        exit, powering TAV off"},
    {"Press x to exit, leaving TAV powered on... \r\n", "x        exit, TAV left as it is"},
    {"", "F        update the firmware"},
    {"", "L        load a factory folder (K2-000-7087) or a saved run (004711) into the sets"},
    {"Press C to calibrate... \r\n", "C        calibrate (ferrite target or free air)"},
    {"Press I to show parameters and status... \r\n", "I        show the instrument's parameters and status"},
    {"Press R to reflash the board through its boot loader... \r\n", "R        reflash the board through its boot loader"},
    {"Press h to show this menu... \r\n", "h        show the menu"},
    {"", "N        (flashing menu) no action of its own"},
    {"", "1-6      hold the action keys; 7 or Esc lets them act again"},
};

// Markers are tried in table order, not by where they appear in the text. strtol reads the digits
// after the marker, and no digits gives 0, which counts as old. For example, "ARMPQ.230101" gives
// kind 2 and is not old, since 230101 is not below 220726.
int ImageKindFromVersion(const std::string& version, bool& oldFirmware) {
  static const struct {
    const char* marker;
    int kind;
  } markers[] = {{"VOVIZ.", 0}, {"VERIR.", 1}, {"ARMPQ.", 2}, {"RURURA.", 4}};
  for (const auto& m : markers) {
    const size_t at = version.find(m.marker);
    if (at == std::string::npos) continue;
    oldFirmware = std::strtol(version.c_str() + at + std::strlen(m.marker), nullptr, 10) < kOldFirmwareBefore;
    return m.kind;
  }
  return -1;
}

void ShowMenu(const RunState& run) {
  ConsoleSetAttribute(ConsoleColour::Yellow);
  std::printf("\n");
  // In flashing mode, the normal menu and the key table lines are replaced by the boot loader's
  // choices.
  if (run.flashingMode) {
    ConsoleSetAttribute(ConsoleColour::OnRed);
    std::printf("!! NOTE: TAV is in Flashing Mode!!\r\n");
    std::printf("choose X - to exit,  then repower TAV and restart app..\r\n");
    std::printf("choose R - To start reflashing (keeping settings)\r\n");
    std::printf("choose N - To flash a New board (!!board reformat!!)\r\n");
    ConsoleSetAttribute(ConsoleColour::Yellow);
    std::printf("choose x - to exit, leaving TAV as it is\r\n");
    std::printf("choose h - to show this menu\r\n");
  } else {
    std::printf("Press X to exit... \r\n");
    std::printf("Press F to update firmware... \r\n");
    // The L line follows CheckConfigLoad's verdict.
    if (!run.configLoadHidden) std::printf("Press L to upload Configuration files... \r\n");
    for (const KeyText& key : kKeyTexts)
      if (*key.line != '\0') std::fputs(key.line, stdout);
  }
  // The key mode line is printed in both menus.
  if (run.keyMode == kKeysActive)
    std::printf("Key mode 7: the keys above act (1-6 hold them)\r\n");
  else
    std::printf("Key mode %d: the action keys are held; press 7 or Esc to let them act\r\n", run.keyMode);
  std::printf("\r\n");
  ConsoleSetAttribute(ConsoleColour::Normal);
}

int PowerOffInstrument(RunState& run) {
  // Without an instrument, nothing is logged and 1 is returned.
  if (!run.instrument) {
    std::printf("ERROR: TAV not Connected!\r\n");
    return 1;
  }
  LogStart("PowerOff");
  return LogResult("PowerOff", run.instrument->PowerOff());
}

bool ConnectAgain(RunState& run) {
  // Uses the factory kept by RunUpdater, so it works only after the library was loaded.
  ITAV* tav = run.create ? run.create() : nullptr;
  if (tav == nullptr) return false;
  if (const int r = tav->Connect(run.portName.c_str()); r != 0) {
    // On failure, the new object is deleted and run.instrument is left untouched.
    delete tav;
    std::printf("ERROR: cannot connect to %s again (error %d): the keys F, I, L and C cannot work; press x and "
                "start TAVcFW32 again\r\n",
                run.portName.c_str(), r);
    return false;
  }
  run.instrument = tav;
  // Repeats the two calls that RunUpdater makes right after its first connect.
  tav->Echo(111);
  tav->RunEM(0);
  char ids[kIdRoom] = {0};
  uint16_t count = kIdRoom;
  // Searched only once, unlike SearchSensor's rounds of boot-mode polling.
  tav->GetIDArray(ids, &count, 2000);
  if (count > 0) {
    run.sensorId = uint8_t(ids[0]);
    run.flashingMode = false;
    std::printf("Connected to %s again: sensor ID %d answers\r\n", run.portName.c_str(), int(ids[0]));
  } else if (tav->IsBootMode()) {
    run.flashingMode = true;
    std::printf("Connected to %s again: the board waits in its boot loader\r\n", run.portName.c_str());
  } else {
    std::printf("Connected to %s again, but no sensor answers yet: re-power TAV before using F, I, L or C\r\n",
                run.portName.c_str());
  }
  return true;
}

int DispatchKey(RunState& run, int key) {
  if (run.imageKind == -1 && !AskImageKind(run)) {
    std::printf("Firmware canceled.. exiting\n");
    // Stop the library's threads and free the port before leaving.
    EndRun(run);
    std::exit(kExitCannotStart);
  }
  switch (key) {
  case 'F':
  case 'f':
    return FirmwareKey(run);
  case 'I':
    ShowInstrumentInfo(run.instrument);
    ShowMenu(run);
    // 1 keeps the key loop running.
    return 1;
  case 'L':
  case 'l':
    return ConfigurationKey(run);
  case 'R':
  case 'r':
    return ReflashKey(run);
  case 'C':
    return CalibrationKey(run);
  case 'N':
    if (run.flashingMode)
      std::printf("\rN: this program cannot format and flash a new board; R reflashes it, keeping its "
                  "settings\r\n");
    ShowMenu(run);
    return 1;
  default:
    ShowMenu(run);
    return 1;
  }
}

int RunUpdater(int argc, char** argv) {
  platform::ConsoleOpen();
  RunState run;
  // The claim comes first, so a second copy exits before it touches the library or a port.
  if (!run.instance.Acquire("revazi")) {
    std::fprintf(stderr, "DEVAru already running or a WTAV module is loaded! Exiting...\n");
    ExplainInstance(run.instance);
    SleepMs(1000);
    return kExitCannotStart;
  }

  CmdOpt options(argc, argv);
  options.ParseOptions();
  if (options.GetOption("--help", "-h")) PrintUsage();
  PortChoice port;
  if (auto com = options.GetOption("--com", "-c")) {
    port = PortFromOption(*com);
    // A device path leaves the number 0.
    run.comNumber = int(port.number);
  }
  // The first character must be a digit from 0 to 4, and the whole number must be 0, 1, 2 or 4:
  // "3" and "12" are both ignored.
  if (auto type = options.GetOption("--typefw", "-t"); type && !type->empty() && (*type)[0] >= '0' && (*type)[0] <= '4') {
    const int kind = std::atoi(type->c_str());
    if (kind == 0 || kind == 1 || kind == 2 || kind == 4) run.imageKind = kind;
  }
  if (auto cfg = options.GetOption("--setcfg", "-s")) run.setCfgName = *cfg;
  if (auto dir = options.GetOption("--dir", "-d"))
    run.baseDir = BaseDirFromOption(*dir);
  else
    run.baseDir = BaseDirFromProgram(options.Program(), platform::ProgramPath());

  std::string why;
  // why gathers the reasons line by line; the loop prints each newline-ended line, so text after
  // the last newline is not shown.
  run.library = platform::LoadModule("WcTAV32", TAV_VERSION_MAJOR, &why);
  if (!run.library) {
    std::printf("Failed to load WcTAV32.dll library.\n");
    std::printf("The instrument library was looked for here (file: the system's reason):\n");
    for (size_t at = 0, end; (end = why.find('\n', at)) != std::string::npos; at = end + 1)
      std::printf("  %s\n", why.substr(at, end - at).c_str());
    return kExitCannotStart;
  }
  std::printf("Updater  Ver:%g\n", kUpdaterVersion);
  using Factory = ITAV* (*)();
  // Kept in RunState so ConnectAgain can make a new object later.
  run.create = reinterpret_cast<Factory>(platform::ModuleSymbol(run.library, "createTAVObject"));
  if (!run.create) {
    std::printf("ERROR: the loaded library has no createTAVObject: it is not the instrument library (exit code "
                "%d)\n",
                kExitNoConnection);
    return kExitNoConnection;
  }
  run.instrument = run.create();
  if (!run.instrument) {
    std::printf("ERROR: the library made no instrument object (exit code %d)\n", kExitNoObject);
    platform::FreeModule(run.library);
    return kExitNoObject;
  }

  // A port named on the command line is taken as it is; otherwise the
  // operator picks one from the list.
  if (!port.Usable()) {
    CPortInfo ports;
    ports.EnumeratePorts();
    ListPorts(ports);
    port = AskPort();
    run.comNumber = int(port.number);
  }
  // A number is resolved through its "COM" name, for example 3 becomes "COM3"; an empty result
  // marks a number with no port.
  run.portName = !port.path.empty() ? port.path
                 : port.number > 0  ? platform::ResolvePortName("COM" + std::to_string(port.number))
                                    : std::string();
  // -1 stands for no port at all, so the error path below always runs in that case.
  const int connected = !port.path.empty() ? run.instrument->Connect(port.path.c_str())
                        : port.number > 0  ? run.instrument->Connect(int(port.number))
                                           : -1;
  if (connected != 0) {
    // The messages go from the most specific case to the general one: no port chosen, an unknown
    // number, then a refused connect.
    if (port.path.empty() && port.number <= 0)
      std::printf("\nERROR: no port chosen: give a port number from the list or a device path such as "
                  "/dev/ttyUSB0 (exit code %d)\n",
                  kExitNoConnection);
    else if (port.path.empty() && run.portName.empty())
      std::printf("\nERROR: there is no port number %ld on this machine (exit code %d)\n", port.number,
                  kExitNoConnection);
    else
      std::printf("\nERROR: cannot connect to %s (error %d; exit code %d)\n", run.portName.c_str(), connected,
                  kExitNoConnection);
    // The extra explanation needs both a refused open and a known device name.
    if (connected == platform::kSerialCannotOpen && !run.portName.empty()) ExplainRefusedPort(run.portName);
    delete run.instrument;
    run.instrument = nullptr;
    return kExitNoConnection;
  }
  run.instrument->Echo(111);
  run.instrument->RunEM(0);

  // SearchSensor has already released the instrument and the claim when it fails.
  if (!SearchSensor(run)) return kExitNoSensor;
  // In flashing mode, the firmware and configuration checks are skipped, and imageKind keeps any
  // --typefw value.
  if (!run.flashingMode) {
    if (!CheckFirmware(run)) {
      EndRun(run);
      return kExitUnknownFirmware;
    }
    CheckConfigLoad(run);
  }
  std::printf("homedir:%s\n", run.baseDir.c_str());
  ShowMenu(run);
  // KeyLoop's result is the process exit code.
  return KeyLoop(run);
}

} // namespace tav::updater
