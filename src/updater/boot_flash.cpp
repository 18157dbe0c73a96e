#include "updater/boot_flash.h"

#include <algorithm>
#include <climits>
#include <cstdio>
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
constexpr int kNoByte = 0xFF; // shown in the wait line when nothing arrived
constexpr char kRepower[] = "Repower TAV with Reset pressed and re-run this application. Exiting...\n";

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

// One byte within timeoutMs, watching the keyboard meanwhile. -1 when none
// arrived (time-out or line error); *gaveUp set when the operator stopped.
int ReadByteOrKey(SerialPort& port, uint32_t timeoutMs, bool* gaveUp) {
  const uint64_t start = platform::TickMs();
  for (;;) {
    if (StopKeyPressed()) {
      *gaveUp = true;
      return -1;
    }
    const uint64_t waited = platform::TickMs() - start;
    if (waited >= timeoutMs) return -1;
    const auto r = port.WaitReadable(uint32_t(std::min<uint64_t>(kKeyPollMs, timeoutMs - waited)));
    if (r == platform::WaitResult::Timeout) continue;
    if (r != platform::WaitResult::Readable) return -1;
    uint8_t byte = 0;
    const long n = port.Read(&byte, 1);
    if (n == 1) return byte;
    if (n < 0) return -1;
  }
}

// Records each file's size; a file that cannot be measured counts 0 and is
// announced.
void MeasureFiles(BootFiles& files) {
  for (int i = 0; i < 3; ++i) {
    std::error_code error;
    const auto size = std::filesystem::file_size(files.names[i], error);
    files.sizes[i] = error ? 0 : int(std::min<uintmax_t>(size, INT_MAX));
    if (!error) continue;
    std::printf("%s\n", error.message().c_str());
    std::printf("Missing %s\r\n", files.names[i]);
  }
}

// The stage byte, then the loader's ready signal: two chances, then the byte
// once more and a third.
bool StageReady(SerialPort& port, const Stage& stage, const BootLineTimeouts& t) {
  SendStageByte(&port, stage.byte, t);
  SleepMs(stage.afterByte);
  if (WaitReady(&port, t) == 0 || WaitReady(&port, t) == 0) return true;
  SendStageByte(&port, stage.byte, t);
  SleepMs(stage.afterRetry);
  return WaitReady(&port, t) == 0;
}

} // namespace

BootFiles BootFilesFor(int imageKind) {
  const char* firmware = imageKind == 1   ? "TavFW_ti.VERIR.img"
                         : imageKind == 2 ? "TavQFW_ti.ARMPQ.img"
                                          : "TavFW_ti.VOVIZ.img";
  return BootFiles{{imageKind == 1 ? "TAVFlashHIPO.bin" : "TAVFlash.bin", "BLNANDv4_ti.img", firmware}};
}

int TransferStages(SerialPort& port, const BootFiles& files, const BootLineTimeouts& t) {
  for (int i = 0; i < 3; ++i) {
    const Stage& stage = kStages[i];
    SleepMs(stage.beforePrint);
    std::printf("\rAbout to xfer %s....", files.names[i]);
    SleepMs(stage.beforeSend);
    if (XmodemSend(&port, files.names[i], t) != files.sizes[i]) {
      std::printf("%s\n%s", stage.error, kRepower);
      return kBootFileNotSent;
    }
    if (stage.byte == 'X') break;
    std::printf(" ...wait...");
    ConfigureBootPort(port);
    SleepMs(stage.beforeByte);
    if (!StageReady(port, stage, t)) {
      std::printf("%s", kRepower);
      return kBootNotReady;
    }
  }
  SleepMs(kStages[2].beforeByte);
  SendStageByte(&port, 'X', t);
  return kBootFlashed;
}

int FlashBootMode(const std::string& portName, bool flashingMode, int imageKind) {
  BootFiles files = BootFilesFor(imageKind);
  MeasureFiles(files);
  if (!flashingMode) {
    PrintColoured(ConsoleColour::Yellow, "TODO: Set Flashing-mode:\n- Power OFF TAV-console\n"
                                         "- Pushed reset button on back of TAV-console\n"
                                         "- While Reset Button Pushed, power ON TAV-console\n"
                                         "- KeyPress[Enter] to continue.");
    std::printf("\n");
    WaitForEnter();
  }
  SerialPort* port = OpenBootPort(portName);
  if (port == nullptr) return kBootNoPort;

  const BootLineTimeouts timeouts;
  std::printf("(press X to stop waiting for the boot ROM)\r\n");
  for (;;) {
    bool gaveUp = false;
    const int c = ReadByteOrKey(*port, timeouts.readMs, &gaveUp);
    if (gaveUp) {
      std::printf("\nStopped waiting for the boot ROM.\r\n");
      return kBootGaveUp;
    }
    if (c == xmodem::kCRC) break;
    std::printf("\rWaiting on TAV powered with reset pressed...%c", c < 0 ? kNoByte : c);
    SleepMs(kRomRetryMs);
  }
  std::printf("\r%20s", "");
  SleepMs(kRomSettleMs);
  return TransferStages(*port, files, timeouts);
}

} // namespace tav::updater
