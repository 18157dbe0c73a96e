#include "updater/firmware_update.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "updater/boot_flash.h"
#include "updater/cfg_transfer.h"
#include "updater/console_io.h"

namespace tav::updater {

namespace {

using platform::ConsoleSetAttribute;
using platform::SleepMs;

constexpr int kNoImage = 101;   // Firware: no usable image file
constexpr int kGaveUp = 1;      // the operator stopped the sensor search
constexpr int kNotSaved = 2;    // the settings of old firmware could not all be saved
constexpr uint32_t kSearchTimeoutMs = 4000;
constexpr uint32_t kSearchPauseMs = 500;
constexpr uint32_t kRepowerPauseMs = 1000;
constexpr uint16_t kIdRoom = 1; // the updater works with one sensor
constexpr char kImageFolder[] = "FirmWare/";

// Image files of the F key by image kind: for current firmware and for
// firmware before 220726 (whose sets the programming deletes).
struct ImageNames {
  int kind;
  const char* current;
  const char* old;
};
constexpr ImageNames kImages[] = {
    {0, "TavFW_ti.VOVIZ.img", "TavFW_ti.VOVIZ-distro.img"},
    {1, "TavFW_ti.VERIR.img", "TavFW_ti.VERIR-distro.img"},
    {2, "TavQFW_ti.ARMPQ.img", "TavQFW_ti.ARMPQ-distro.img"},
    {4, "TavFWStep_ti.RURURA.img", "TavFWStep_ti.RURURA.img"},
};

const ImageNames* ImagesOf(int kind) {
  for (const ImageNames& names : kImages)
    if (names.kind == kind) return &names;
  return nullptr;
}

// Firware with the name as it stands, then once more under "FirmWare/" when
// it finds no usable image there; "Problem finding" when neither has one.
int Program(ITAV& tav, const std::string& name) {
  int r = tav.Firware(name.c_str());
  if (r == kNoImage) r = tav.Firware((std::string(kImageFolder) + name).c_str());
  if (r == kNoImage) {
    std::error_code ec;
    const std::string path = (std::filesystem::current_path(ec) / name).string();
    PrintColoured(ConsoleColour::BrightRed, "\r\nProblem finding %s\nExiting...\n", path.c_str());
  }
  return r;
}

int UpdateFirmware(RunState& run, const std::string& name) {
  ConsoleSetAttribute(ConsoleColour::Green);
  std::printf("\rUpdating FW...    ");
  const int r = Program(*run.instrument, name);
  if (r == kNoImage) return r;
  if (r == 0) {
    std::printf("Updating Finished OK.\n");
    std::printf("Powering down TAV and Exiting...\n");
    std::printf("All Done.\n");
    ConsoleSetAttribute(ConsoleColour::Normal);
    return 0;
  }
  ConsoleSetAttribute(ConsoleColour::Normal);
  ShowMenu(run);
  return r;
}

// Finds the sensor again after the operator's power cycle; false when the
// operator gave up.
bool SearchSensorAgain(RunState& run) {
  std::printf("Searching for TAV Sensor..\r\n");
  std::printf("(press X to stop searching)\r\n");
  for (;;) {
    char ids[kIdRoom] = {0};
    uint16_t count = kIdRoom;
    const int q = run.instrument->GetIDArray(ids, &count, kSearchTimeoutMs);
    run.sensorId = count == 0 ? 0 : uint8_t(ids[0]);
    for (uint16_t i = 0; i < count && i < kIdRoom; ++i) std::printf("found ID=%u\r\n", unsigned(ids[i]));
    if (count != 1) std::printf("ERROR: Requested differs from accounted count of sensors.\r\n");
    if (q == 0) return true;
    SleepMs(kSearchPauseMs);
    if (StopKeyPressed()) return false;
  }
}

// A usable image under the name as it stands or under "FirmWare/": a regular
// file that is not empty. Looked for before anything else is done, so that a
// missing image leaves neither files nor changes behind.
bool ImageFound(const std::string& name) {
  for (const std::string& path : {name, std::string(kImageFolder) + name}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > 0 && !ec) return true;
  }
  std::error_code ec;
  const std::string path = (std::filesystem::current_path(ec) / name).string();
  PrintColoured(ConsoleColour::BrightRed, "\r\nProblem finding %s\nExiting...\n", path.c_str());
  return false;
}

// Firmware before 220726: the settings are saved to files, the image
// programmed (which deletes the sets), and after the operator's power cycle
// the files are loaded back. 0 when all of that was done; otherwise the
// screen says what was left undone and where the saved settings are.
int UpdateOldFirmware(RunState& run, const std::string& name) {
  ITAV& tav = *run.instrument;
  if (!ImageFound(name)) return kNoImage;
  // Programming this image deletes the sets: without a complete copy on disk
  // it would lose them.
  int number = 0;
  if (!CopyBeforeChange(tav, run.baseDir, "programming deletes", number)) {
    std::printf("Firmware not updated: the settings could not all be saved\n");
    return kNotSaved;
  }
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%06d-", number);

  const int r = Program(tav, name);
  if (r != 0) {
    std::printf("Firmware not updated (error %d); the settings saved before are %s%s*\n", r, run.baseDir.c_str(),
                prefix);
    return r;
  }

  PowerOffInstrument(run);
  SleepMs(kRepowerPauseMs);
  PrintColoured(ConsoleColour::Yellow, "TODO: Re-power TAV:\n- Power OFF TAV-console (if powered)\n"
                                       "- Power ON TAV-console\n- KeyPress[Enter] to continue");
  std::printf("\n");
  WaitForEnter();
  if (!SearchSensorAgain(run)) {
    std::printf("ERROR: Sensor not found; the settings are not restored. They are saved as %s%s*\n", run.baseDir.c_str(),
                prefix);
    std::printf("To restore them: press L and enter %06d (or run with --setcfg %06d)\r\n", number, number);
    return kGaveUp;
  }
  return RestoreSavedRun(tav, run.baseDir, number);
}

} // namespace

int FirmwareKey(RunState& run) {
  const ImageNames* images = ImagesOf(run.imageKind);
  if (run.instrument == nullptr || images == nullptr) {
    if (run.instrument == nullptr) std::printf("ERROR: TAV not Connected!\r\n");
    ShowMenu(run);
    return 1;
  }
  if (!run.oldFirmware) return UpdateFirmware(run, images->current);
  const int r = UpdateOldFirmware(run, images->old);
  run.unfinished |= r != 0;
  ShowMenu(run);
  return r;
}

// The boot-mode flash on the run's port, which the library releases first.
// A stage failure ends the program with the flash's result, as its repower
// line says.
int ReflashKey(RunState& run) {
  std::printf("\rInitiating1 flashing using port %s\n", run.portName.c_str());
  if (run.instrument) run.instrument->DisConnect();
  run.instrument = nullptr;
  SleepMs(500);
  ConsoleSetAttribute(ConsoleColour::Green);
  const int r = FlashBootMode(run.portName, run.flashingMode, run.imageKind);
  if (r == kBootFileNotSent || r == kBootNotReady) {
    ConsoleSetAttribute(ConsoleColour::Normal);
    run.instance.Release();
    std::exit(r);
  }
  if (r != kBootFlashed) {
    ConsoleSetAttribute(ConsoleColour::Normal);
    ShowMenu(run);
    return r;
  }
  PrintColoured(ConsoleColour::Yellow, "\rTODO: Re-power TAV (Power OFF, Power ON), then continue...)\n"
                                       "- Power OFF TAV-console\n- Power ON TAV-console\n- Press[Enter] to continue");
  std::printf("\n");
  WaitForEnter();
  run.flashingMode = false;
  SleepMs(500);
  ShowMenu(run);
  return 0;
}

} // namespace tav::updater
