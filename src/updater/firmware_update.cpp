#include "updater/firmware_update.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "updater/boot_flash.h"
#include "updater/cfg_transfer.h"
#include "updater/console_io.h"
#include "updater/folder_code.h"

namespace tav::updater {

namespace {

using platform::ConsoleSetAttribute;
using platform::SleepMs;

constexpr int kNoImage = TAV_ERR_IMAGE; // Firware: no usable image file
constexpr int kGaveUp = 1;      // the operator stopped the sensor search
constexpr int kNotSaved = 2;    // the settings of old firmware could not all be saved
constexpr uint32_t kSearchTimeoutMs = 4000;
constexpr uint32_t kSearchPauseMs = 500;
constexpr uint32_t kRepowerPauseMs = 1000;
constexpr uint16_t kIdRoom = 1; // the updater works with one sensor
constexpr char kImageFolder[] = "FirmWare"; // in any letter case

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

// Where an image name is looked for, in order: the working folder, then
// each folder "FirmWare" of it in any letter case ("FirmWare/" itself when
// there is none, so that the place is named).
std::vector<std::string> ImagePaths(const std::string& name) {
  std::vector<std::string> paths{name};
  std::vector<std::string> folders = FoldersAnyCase("", kImageFolder);
  if (folders.empty()) folders.push_back(kImageFolder);
  for (const std::string& folder : folders) paths.push_back(folder + "/" + name);
  return paths;
}

// Why the file at path cannot be an image; empty when it looks usable (the
// library still checks its size and kind).
std::string ImageProblem(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return "missing";
  if (fs::is_directory(status)) return "a folder, not a file";
  if (!fs::is_regular_file(status)) return "not a regular file";
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return "cannot be read: " + ec.message();
  if (size == 0) return "empty";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string("cannot be read: ") + std::strerror(errno);
  const bool readable = std::fgetc(f) != EOF;
  std::fclose(f);
  return readable ? std::string() : "cannot be read";
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

// "Problem finding" (the program's line of old), then every place searched
// and why it failed.
void ProblemFinding(const std::string& name, const std::vector<std::string>& paths) {
  std::error_code ec;
  const std::string path = (std::filesystem::current_path(ec) / name).string();
  PrintColoured(ConsoleColour::BrightRed, "\r\nProblem finding %s\nExiting...\n", path.c_str());
  std::printf("No usable firmware image %s; looked for as:\n", name.c_str());
  for (const std::string& p : paths) {
    const std::string problem = ImageProblem(p);
    std::printf("  %s: %s\n", Absolute(p).c_str(),
                problem.empty() ? "refused by the library (too large or damaged: see its line above)" : problem.c_str());
  }
  std::printf("Nothing was programmed. Put the image into one of these places and start TAVcFW32 again "
              "(exit code %d).\n",
              kExitNoImage);
}

// Firware at each place of the name until one is not refused as unusable;
// "Problem finding" with the places when none has a usable image.
int Program(ITAV& tav, const std::string& name) {
  const std::vector<std::string> paths = ImagePaths(name);
  int r = kNoImage;
  for (const std::string& path : paths)
    if (r = tav.Firware(path.c_str()); r != kNoImage) return r;
  ProblemFinding(name, paths);
  return r;
}

int UpdateFirmware(RunState& run, const std::string& name) {
  ConsoleSetAttribute(ConsoleColour::Green);
  std::printf("\rUpdating FW...    ");
  const int r = Program(*run.instrument, name);
  if (r == kNoImage) {
    ConsoleSetAttribute(ConsoleColour::Normal);
    run.endCode = kExitNoImage; // as the line says: the run ends
    return r;
  }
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

// A usable image at one of the places of the name, looked for before
// anything else is done, so that a missing image leaves neither files nor
// changes behind.
bool ImageFound(const std::string& name) {
  const std::vector<std::string> paths = ImagePaths(name);
  for (const std::string& path : paths)
    if (ImageProblem(path).empty()) return true;
  ProblemFinding(name, paths);
  return false;
}

// Firmware before 220726: the settings are saved to files, the image
// programmed (which deletes the sets), and after the operator's power cycle
// the files are loaded back. 0 when all of that was done; otherwise the
// screen says what was left undone and where the saved settings are.
int UpdateOldFirmware(RunState& run, const std::string& name) {
  ITAV& tav = *run.instrument;
  if (!ImageFound(name)) {
    run.endCode = kExitNoImage; // as the line says: the run ends
    return kNoImage;
  }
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
  if (run.endCode >= 0) return r;
  run.unfinished |= r != 0;
  ShowMenu(run);
  return r;
}

// The boot-mode flash on the run's port, which the library releases first.
// The files are checked while the instrument is still connected. A stage
// failure ends the run, as its repower line says; after any other failure
// the instrument is connected again.
int ReflashKey(RunState& run) {
  std::printf("\rInitiating1 flashing using port %s\n", run.portName.c_str());
  if (BootFiles files = BootFilesFor(run.imageKind); !CheckBootFiles(files)) {
    ShowMenu(run);
    return kBootFilesUnusable;
  }
  if (run.instrument) run.instrument->DisConnect();
  run.instrument = nullptr;
  SleepMs(500);
  ConsoleSetAttribute(ConsoleColour::Green);
  const int r = FlashBootMode(run.portName, run.flashingMode, run.imageKind);
  ConsoleSetAttribute(ConsoleColour::Normal);
  if (r == kBootFileNotSent || r == kBootNotReady) {
    run.endCode = r == kBootFileNotSent ? kExitFlashNotSent : kExitFlashNotReady;
    std::printf("Reflash failed: the run ends (exit code %d)\r\n", run.endCode);
    return 1;
  }
  if (r != kBootFlashed) {
    // The port goes back to the library: the instrument may still run its
    // firmware, or wait in its boot loader.
    CloseBootPort();
    ConnectAgain(run);
    ShowMenu(run);
    return r;
  }
  PrintColoured(ConsoleColour::Yellow, "\rTODO: Re-power TAV (Power OFF, Power ON), then continue...)\n"
                                       "- Power OFF TAV-console\n- Power ON TAV-console\n- Press[Enter] to continue");
  std::printf("\n");
  WaitForEnter();
  run.flashingMode = false;
  run.reflashed = true;
  SleepMs(500);
  ShowMenu(run);
  return 0;
}

} // namespace tav::updater
