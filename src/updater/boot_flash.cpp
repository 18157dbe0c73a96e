#include "updater/boot_flash.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/console.h"
#include "updater/console_io.h"

namespace tav::updater {

namespace {

using platform::SerialPort;
using platform::SleepMs;

constexpr uint32_t kBootBaud = 115200;
constexpr uint32_t kKeyPollMs = 50;
constexpr uint32_t kRomRetryMs = 100;
constexpr uint32_t kRomSettleMs = 1000;
constexpr int kNoByteShown = 0xFF; // shown in the wait line when nothing arrived
constexpr char kRepower[] = "Repower TAV with Reset pressed and re-run this application. Exiting...\n";

// A hang-up: which port, and what the operator does next (then).
void PrintLineLost(const std::string& portName, const char* then) {
  std::printf("Line lost on %s: the port hung up (cable or USB adapter pulled?). %s\r\n", portName.c_str(), then);
}

// What happens around each file: pauses (ms) and the stage byte that
// follows it; the ready signal is awaited after '1' and '2' only.
struct Stage {
  uint32_t beforePrint;
  uint32_t beforeSend;
  const char* error;
  char byte;
  uint32_t beforeByte; // after the port's error state is cleared
  uint32_t afterByte;  // before the first WaitReady
  uint32_t afterRetry; // after the stage byte is sent again
};
constexpr Stage kStages[3] = {
    {0, 0, "ERROR1", '1', 3000, 2000, 3000},
    {0, 1000, "ERROR2", '2', 1000, 1000, 1000},
    {1000, 0, "ERROR3", 'X', 1000, 0, 0},
};

// The one port of the process.
SerialPort& BootPort() {
  static SerialPort port;
  return port;
}

// The port, opened on first use: 115200 baud, 8N1, no flow control, DTR
// and RTS off. Null after "Connection failed".
SerialPort* OpenBootPort(const std::string& portName) {
  SerialPort& port = BootPort();
  if (!port.IsOpen() && port.Open(portName.c_str(), kBootBaud) != platform::kSerialOk) {
    std::printf("Connection failed\n");
    return nullptr;
  }
  return &port;
}

// The settings stay as Open made them; a line error from the previous stage
// is cleared.
void ConfigureBootPort(SerialPort& port) {
  if (port.IsOpen()) port.ClearError();
}

uint32_t Pause(uint32_t ms, const BootLineTimeouts& t) { return uint32_t(uint64_t(ms) * t.pausePercent / 100); }

// One byte within timeoutMs, watching the keyboard meanwhile: the byte,
// kNoByte or kLineLost; *gaveUp set (and kNoByte) when the operator stopped.
int ReadByteOrKey(SerialPort& port, uint32_t timeoutMs, bool* gaveUp) {
  const uint64_t start = platform::TickMs();
  for (;;) {
    if (StopKeyPressed()) {
      *gaveUp = true;
      return kNoByte;
    }
    const uint64_t waited = platform::TickMs() - start;
    if (waited >= timeoutMs) return kNoByte;
    const int c = ReadLineByte(port, uint32_t(std::min<uint64_t>(kKeyPollMs, timeoutMs - waited)));
    if (c != kNoByte) return c;
  }
}

// Why a file cannot be sent; empty when it can. Sets *size.
std::string FileProblem(const char* name, int* size) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(name, error);
  if (error) return error.message();
  if (!fs::is_regular_file(status)) return "not a regular file";
  const uintmax_t bytes = fs::file_size(name, error);
  if (error) return error.message();
  *size = int(std::min<uintmax_t>(bytes, INT_MAX));
  if (bytes == 0) return "the file is empty";
  if (bytes > uintmax_t(xmodem::kMaxFileSize))
    return "larger than " + std::to_string(xmodem::kMaxFileSize) + " bytes, the most that can be sent";
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return std::string("cannot be opened for reading: ") + std::strerror(errno);
  const bool readable = std::fgetc(f) != EOF;
  std::fclose(f);
  if (!readable) return "cannot be read";
  return {};
}

std::string AbsolutePath(const char* name) {
  std::error_code error;
  const auto path = std::filesystem::absolute(name, error);
  return error ? std::string(name) : path.string();
}

// The stage byte, then the loader's ready signal: two chances, then the byte
// once more and a third. A hang-up ends it at once.
int StageReady(SerialPort& port, const Stage& stage, const BootLineTimeouts& t) {
  SendStageByte(&port, stage.byte, t);
  SleepMs(Pause(stage.afterByte, t));
  for (int chance = 0; chance < 3; ++chance) {
    if (chance == 2) {
      SendStageByte(&port, stage.byte, t);
      SleepMs(Pause(stage.afterRetry, t));
    }
    const int r = WaitReady(&port, t);
    if (r != kLoaderNotReady) return r;
  }
  return kLoaderNotReady;
}

} // namespace

bool CheckBootFiles(BootFiles& files) {
  bool usable = true;
  for (int i = 0; i < 3; ++i) {
    files.sizes[i] = 0;
    std::error_code error;
    [[maybe_unused]] const auto measured = std::filesystem::file_size(files.names[i], error);
    const std::string problem = FileProblem(files.names[i], &files.sizes[i]);
    if (problem.empty()) continue;
    usable = false;
    if (error) {
      std::printf("%s\n", error.message().c_str());
      std::printf("Missing %s\r\n", files.names[i]);
    }
    std::printf("Cannot use %s (looked for as %s): %s\r\n", files.names[i], AbsolutePath(files.names[i]).c_str(),
                problem.c_str());
  }
  if (!usable) {
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    std::printf("Nothing was sent. Put the three files into %s, then press R again.\r\n",
                error ? "the working folder" : folder.string().c_str());
  }
  return usable;
}

BootFiles BootFilesFor(int imageKind) {
  const char* firmware = imageKind == 1   ? "TavFW_ti.VERIR.img"
                         : imageKind == 2 ? "TavQFW_ti.ARMPQ.img"
                                          : "TavFW_ti.VOVIZ.img";
  return BootFiles{{imageKind == 1 ? "TAVFlashHIPO.bin" : "TAVFlash.bin", "BLNANDv4_ti.img", firmware}};
}

int TransferStages(SerialPort& port, const std::string& portName, const BootFiles& files, const BootLineTimeouts& t) {
  for (int i = 0; i < 3; ++i) {
    const Stage& stage = kStages[i];
    SleepMs(Pause(stage.beforePrint, t));
    std::printf("\rAbout to xfer %s....", files.names[i]);
    SleepMs(Pause(stage.beforeSend, t));
    const int sent = XmodemSend(&port, files.names[i], t);
    if (sent != files.sizes[i]) {
      std::printf("%s\n", stage.error);
      if (sent == kXmodemLineLost) PrintLineLost(portName, "Reconnect it first.");
      std::printf("%s", kRepower);
      return kBootFileNotSent;
    }
    if (stage.byte == 'X') break;
    std::printf(" ...wait...");
    ConfigureBootPort(port);
    SleepMs(Pause(stage.beforeByte, t));
    const int ready = StageReady(port, stage, t);
    if (ready != kLoaderReady) {
      if (ready == kLoaderLineLost) {
        std::printf("\n");
        PrintLineLost(portName, "Reconnect it first.");
      }
      std::printf("%s", kRepower);
      return kBootNotReady;
    }
  }
  SleepMs(Pause(kStages[2].beforeByte, t));
  SendStageByte(&port, 'X', t);
  return kBootFlashed;
}

int FlashOnPort(SerialPort& port, const std::string& portName, const BootFiles& files, const BootLineTimeouts& t) {
  std::printf("(press X to stop waiting for the boot ROM)\r\n");
  for (;;) {
    bool gaveUp = false;
    const int c = ReadByteOrKey(port, t.readMs, &gaveUp);
    if (gaveUp) {
      std::printf("\nStopped waiting for the boot ROM.\r\n");
      return kBootGaveUp;
    }
    if (c == kLineLost) {
      std::printf("\n");
      PrintLineLost(portName, "Nothing was sent: reconnect it, then press R to try again.");
      return kBootLineLost;
    }
    if (c == xmodem::kCRC) break;
    std::printf("\rWaiting on TAV powered with reset pressed...%c", c < 0 ? kNoByteShown : c);
    SleepMs(Pause(kRomRetryMs, t));
  }
  std::printf("\r%20s", "");
  SleepMs(Pause(kRomSettleMs, t));
  return TransferStages(port, portName, files, t);
}

void CloseBootPort() {
  if (BootPort().IsOpen()) BootPort().Close();
}

int FlashBootMode(const std::string& portName, bool flashingMode, int imageKind) {
  BootFiles files = BootFilesFor(imageKind);
  if (!CheckBootFiles(files)) return kBootFilesUnusable;
  if (!flashingMode) {
    PrintColoured(ConsoleColour::Yellow, "TODO: Set Flashing-mode:\n- Power OFF TAV-console\n"
                                         "- Pushed reset button on back of TAV-console\n"
                                         "- While Reset Button Pushed, power ON TAV-console\n"
                                         "- KeyPress[Enter] to continue.");
    std::printf("\n");
    std::printf("(or press X to give up: nothing will be sent)\r\n");
    if (!WaitForEnterOrStop()) {
      std::printf("Stopped: nothing was sent.\r\n");
      return kBootGaveUp;
    }
  }
  SerialPort* port = OpenBootPort(portName);
  if (port == nullptr) return kBootNoPort;

  const int r = FlashOnPort(*port, portName, files);
  // A port that hung up stays dead: a later attempt opens it afresh.
  if (port->HungUp()) port->Close();
  return r;
}

} // namespace tav::updater
