// The boot-mode flash (R key) end to end: the real TAVcFW32 and library, the
// emulated instrument's boot loader on a pseudo-terminal, the three files in
// the updater's working folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/console.h"
#include "platform/serial.h"
#include "key_pipe.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "updater/boot_flash.h"
#include "updater/updater.h"
#include "updater_process.h"

namespace fs = std::filesystem;
using tav::test::TempDir;
using tav::test::UpdaterProcess;
using tav::test::WorkingFolder;
using tav::updater::BootFilesFor;
using tav::updater::BootLineTimeouts;

namespace {

const std::string kProgram = std::string(TAV_BIN_DIR) + "/TAVcFW32";
constexpr uint32_t kLong = 60000; // the stages' own pauses take about 15 s
const char kSetFlashingMode[] = "TODO: Set Flashing-mode:\n- Power OFF TAV-console\n"
                                "- Pushed reset button on back of TAV-console\n"
                                "- While Reset Button Pushed, power ON TAV-console\n"
                                "- KeyPress[Enter] to continue.\n";
const char kRepowerDone[] = "\rTODO: Re-power TAV (Power OFF, Power ON), then continue...)\n"
                            "- Power OFF TAV-console\n- Power ON TAV-console\n- Press[Enter] to continue\n";
const char kRepowerFailed[] = "Repower TAV with Reset pressed and re-run this application. Exiting...\n";
const char kFlashingMenuEnd[] = "choose h - to show this menu\r\nKey mode 7: the keys above act (1-6 hold them)\r\n\r\n";

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

// What a receiver keeps of a file: whole blocks, the last one filled with
// 0x1A and zeros.
std::string AsReceived(const std::string& file) {
  std::string blocks = file;
  if (blocks.size() % 128 != 0) {
    blocks += '\x1A';
    blocks.resize((blocks.size() + 127) / 128 * 128, '\0');
  }
  return blocks;
}

TEST(BootFiles, ByImageKind) {
  struct Case {
    int kind;
    const char* loader;
    const char* firmware;
  } cases[] = {
      {0, "TAVFlash.bin", "TavFW_ti.VOVIZ.img"},
      {1, "TAVFlashHIPO.bin", "TavFW_ti.VERIR.img"},
      {2, "TAVFlash.bin", "TavQFW_ti.ARMPQ.img"},
      {4, "TAVFlash.bin", "TavFW_ti.VOVIZ.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto files = BootFilesFor(c.kind);
    EXPECT_STREQ(files.names[0], c.loader);
    EXPECT_STREQ(files.names[1], "BLNANDv4_ti.img");
    EXPECT_STREQ(files.names[2], c.firmware);
  }
}

class BootFlash : public ::testing::Test {
protected:
  // The three files of kind 0 and 4: sizes off and on the block size, and
  // one above the 240 KiB the transfer buffer once had.
  void PlaceFiles() {
    const auto names = BootFilesFor(0);
    const size_t sizes[3] = {1000, 3 * 128, 250 * 1024};
    for (int i = 0; i < 3; ++i) files_.push_back(RandomBytes(sizes[i], unsigned(i + 1)));
    for (int i = 0; i < 3; ++i) dir_.Write(names.names[i], files_[i]);
  }

  void StartInstrument(bool boot, const std::string& version = "VOVIZ.230101") {
    tavsim::Instrument::Options options;
    options.bootMode = boot;
    sim_ = std::make_unique<tavsim::Instrument>(options);
    sim_->Modify([&](tavsim::State& s) { s.fwVersion = version; });
    ASSERT_TRUE(sim_->Start());
  }

  void RunUpdater(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--com", sim_->PortPath(), "--dir", dir_.Path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    p_ = std::make_unique<UpdaterProcess>(kProgram, args, dir_.File("instance.lock"));
    ASSERT_TRUE(p_->Started());
  }

  TempDir dir_;
  WorkingFolder folder_{dir_.Path()};
  std::vector<std::string> files_;
  std::unique_ptr<tavsim::Instrument> sim_;
  std::unique_ptr<UpdaterProcess> p_;
};

// A running instrument of kind 4: R ends the library's hold on the port, the
// operator puts the board into its boot ROM, and the three files arrive
// intact, each followed by its stage byte.
TEST_F(BootFlash, RKeySendsTheThreeFilesAndAsksToRepower) {
  PlaceFiles();
  StartInstrument(false, "RURURA.230101");
  RunUpdater();
  ASSERT_TRUE(p_->WaitFor("Press F to update firmware... \r\n", kLong)) << p_->Output();
  p_->Send("R");
  ASSERT_TRUE(p_->WaitFor(kSetFlashingMode, kLong)) << p_->Output();
  sim_->SetBootMode(true); // power on with the reset button pushed
  p_->Send("\n");
  ASSERT_TRUE(p_->WaitFor(kRepowerDone, kLong)) << p_->Output();
  p_->Send("\n");
  EXPECT_EQ(p_->Wait(kLong), 0);

  const std::string out = p_->Output();
  const std::string expected[] = {
      "\rInitiating1 flashing using port " + sim_->PortPath() + "\n",
      kSetFlashingMode,
      "\rAbout to xfer TAVFlash.bin....",
      "\rTAVFlash.bin transferred .. OK                  \n",
      " ...wait...",
      "\rAbout to xfer BLNANDv4_ti.img....",
      "\rBLNANDv4_ti.img transferred .. OK                  \n",
      "\rAbout to xfer TavFW_ti.VOVIZ.img....",
      "[Xmit'd: 256000/256000  ...   100%] \r",
      "\rTavFW_ti.VOVIZ.img transferred .. OK                  \n",
      kRepowerDone,
      "ERROR: TAV not Connected!\r\n",
      "Reflash finished: TAV was re-powered by hand, so there was nothing left to power off. All Done.\r\n",
  };
  size_t at = 0;
  for (const std::string& part : expected) {
    const size_t found = out.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing, in order: " << part << "\n--- output:\n" << out;
    if (found != std::string::npos) at = found + part.size();
  }
  EXPECT_EQ(out.find("Missing"), std::string::npos);

  const auto received = sim_->BootFiles();
  ASSERT_EQ(received.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::string(received[i].begin(), received[i].end()) == AsReceived(files_[i]));
  }
  EXPECT_EQ(sim_->BootStages(), "12X");
}

// A file that does not go whole ends the run at once: the stage's error, the
// repower line, its exit code, no menu.
TEST_F(BootFlash, FailedTransferEndsTheProgramWithTheRepowerLine) {
  PlaceFiles();
  struct Case {
    const char* what;
    tavsim::BootFault fault;
    std::string removed; // a file taken away first
    std::string lines;
  } cases[] = {
      {"block NAKed 25 times", {tavsim::BootFault::kNakBlock, 2, 1, 25}, "",
       "\rERROR:transmitted    128 Bytes.         \nERROR2\n"},
      {"receiver cancels", {tavsim::BootFault::kCancel, 3, 2, 1}, "", "ERROR3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.removed.empty()) fs::rename(dir_.File(c.removed), dir_.File("away"));
    StartInstrument(true);
    sim_->SetBootFault(c.fault);
    RunUpdater({"--typefw", "0"});
    ASSERT_TRUE(p_->WaitFor("In Booting mode!\n", kLong)) << p_->Output();
    ASSERT_TRUE(p_->WaitFor(kFlashingMenuEnd, kLong)) << p_->Output();
    p_->Send("R");
    EXPECT_EQ(p_->Wait(kLong), tav::updater::kExitFlashNotSent);
    const std::string out = p_->Output();
    const size_t failed = out.find(c.lines + kRepowerFailed);
    EXPECT_NE(failed, std::string::npos) << out;
    EXPECT_EQ(out.find("choose R", failed), std::string::npos) << out;
    EXPECT_EQ(out.find("TODO: Set Flashing-mode"), std::string::npos) << out;
    if (!c.removed.empty()) {
      EXPECT_NE(out.find("Missing " + c.removed + "\r\n"), std::string::npos) << out;
      fs::rename(dir_.File("away"), dir_.File(c.removed));
    }
  }
}

// A file that cannot be sent is refused before the operator is asked to do
// anything: which file, where it was looked for, why; the menu comes back
// and nothing reached the line.
TEST_F(BootFlash, UnusableFileIsRefusedBeforeTheOperatorInstructions) {
  PlaceFiles();
  struct Case {
    const char* what;
    std::string file;
    std::function<void(const std::string&)> spoil;
    std::string lines; // behind the reason of the system, if any
  } cases[] = {
      {"missing loader", "TAVFlash.bin", [](const std::string& p) { fs::remove(p); },
       "Missing TAVFlash.bin\r\nCannot use TAVFlash.bin (looked for as "},
      {"empty boot image", "BLNANDv4_ti.img", [](const std::string& p) { std::ofstream(p, std::ios::trunc); },
       "Cannot use BLNANDv4_ti.img (looked for as "},
      {"firmware is a folder", "TavFW_ti.VOVIZ.img",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "Cannot use TavFW_ti.VOVIZ.img (looked for as "},
  };
  const char* reasons[] = {"): No such file or directory\r\n", "): the file is empty\r\n", "): not a regular file\r\n"};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File(c.file);
    c.spoil(path);
    StartInstrument(false);
    RunUpdater();
    ASSERT_TRUE(p_->WaitFor("Press F to update firmware... \r\n", kLong)) << p_->Output();
    p_->Send("R");
    ASSERT_TRUE(p_->WaitBehind("then press R again.\r\n", "Press F to update firmware... \r\n", kLong)) << p_->Output();
    p_->Send("x");
    EXPECT_EQ(p_->Wait(kLong), 0);
    const std::string out = p_->Output();
    const std::string where = c.lines + fs::absolute(path).string() + reasons[row++];
    EXPECT_NE(out.find(where), std::string::npos) << where << "\n" << out;
    EXPECT_NE(out.find("Nothing was sent. Put the three files into " + dir_.Path().string() + ", then press R again.\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("TODO: Set Flashing-mode"), std::string::npos) << out;
    EXPECT_EQ(out.find("About to xfer"), std::string::npos) << out;
    // The other two files are not named.
    EXPECT_EQ(out.find("Cannot use"), out.rfind("Cannot use")) << out;
    fs::remove_all(path);
    dir_.Write(c.file, files_[row - 1]);
  }
}

// A loader that never signals ready after its stage byte: three chances,
// then the repower line and its exit code.
TEST_F(BootFlash, LoaderNeverReadyEndsTheProgramWithItsCode) {
  PlaceFiles();
  StartInstrument(true);
  sim_->SetBootFault({tavsim::BootFault::kNeverReady, 1, 1, 1});
  RunUpdater({"--typefw", "0"});
  ASSERT_TRUE(p_->WaitFor(kFlashingMenuEnd, kLong)) << p_->Output();
  p_->Send("R");
  EXPECT_EQ(p_->Wait(kLong), tav::updater::kExitFlashNotReady);
  const std::string out = p_->Output();
  EXPECT_NE(out.find("\rTAVFlash.bin transferred .. OK                  \n ...wait..." + std::string(kRepowerFailed)),
            std::string::npos)
      << out;
  EXPECT_EQ(sim_->BootStages(), "11");
  EXPECT_EQ(sim_->BootFiles().size(), 1u);
}

// The operator gives up, at the Enter prompt or while the boot ROM does not
// answer: the instrument is connected again, so the menu's keys work and X
// powers it off.
TEST_F(BootFlash, OperatorGivesUpAndTheInstrumentIsConnectedAgain) {
  PlaceFiles();
  struct Case {
    const char* name;
    const char* keys;
    const char* stopped;
  } cases[] = {
      {"at the Enter prompt", "", "(or press X to give up: nothing will be sent)\r\nStopped: nothing was sent.\r\n"},
      {"waiting for the boot ROM", "\n", "Stopped waiting for the boot ROM.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartInstrument(false);
    RunUpdater();
    ASSERT_TRUE(p_->WaitFor("Press F to update firmware... \r\n", kLong)) << p_->Output();
    p_->Send(std::string("R") + c.keys);
    if (*c.keys != '\0')
      ASSERT_TRUE(p_->WaitFor("(press X to stop waiting for the boot ROM)\r\n", kLong)) << p_->Output();
    else
      ASSERT_TRUE(p_->WaitFor(kSetFlashingMode, kLong)) << p_->Output();
    p_->Send("X");
    ASSERT_TRUE(p_->WaitFor(c.stopped, kLong)) << p_->Output();
    ASSERT_TRUE(p_->WaitFor("Connected to " + sim_->PortPath() + " again: sensor ID 1 answers\r\n", kLong))
        << p_->Output();
    ASSERT_TRUE(p_->WaitBehind("again: sensor ID 1 answers", "Press F to update firmware... \r\n", kLong)) << p_->Output();
    p_->Send("I");
    ASSERT_TRUE(p_->WaitFor("portCmdA   = ", kLong)) << p_->Output();
    p_->Send("X");
    EXPECT_EQ(p_->Wait(kLong), 0);
    EXPECT_EQ(p_->Output().find("ERROR: TAV not Connected!"), std::string::npos) << p_->Output();
    EXPECT_TRUE(sim_->GetState().poweredOff);
    EXPECT_TRUE(sim_->BootFiles().empty());
  }
}

// The emulator's receiver in checksum mode: the boot ROM's "C" is followed
// by a NAK, which starts a transfer with 8-bit sums.
TEST(BootRom, TakesAFileInChecksumMode) {
  tavsim::Instrument::Options options;
  options.bootMode = true;
  options.bootChecksum = true;
  tavsim::Instrument sim(options);
  ASSERT_TRUE(sim.Start());
  tav::platform::SerialPort port;
  ASSERT_EQ(port.Open(sim.PortPath().c_str(), 115200), 0);
  TempDir dir;
  const std::string file = RandomBytes(1000, 7);
  const std::string path = dir.Write("loader.bin", file);
  // The boot ROM's "C"; the next request is a NAK.
  uint8_t byte = 0;
  while (byte != 'C') {
    ASSERT_EQ(port.WaitReadable(5000), tav::platform::WaitResult::Readable);
    port.Read(&byte, 1);
  }
  ASSERT_EQ(tav::updater::XmodemSend(&port, path.c_str()), 1000);
  const auto received = sim.BootFiles();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(std::string(received[0].begin(), received[0].end()) == AsReceived(file));
}

// --- The boot-mode flash under faults, in-process --------------------------

// The boot-ROM wait reads its stop key from a pipe on standard input
// (key_pipe.h) and never sees the end of the input.
using tav::test::KeyPipe;
using tav::test::SendKey;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

enum class Stage { kRomWait, kFile1, kByte1, kFile2, kByte2, kFile3 };
enum class Fault { kLoader, kHangUp };

struct SweepRow {
  const char* name;
  Stage stage;
  Fault fault;
  tavsim::BootFault loader; // Fault::kLoader at a file or stage byte
  int result;
  std::vector<std::string> lines; // on the screen, in order ("<port>" stands for the port)
};

// What a hang-up row waits for before it stops the emulator: the stage has
// begun (a file: some of its blocks acknowledged; a stage byte: taken).
bool HangUpDue(tavsim::Instrument& sim, Stage stage, uint64_t& base) {
  const auto files = sim.BootFiles().size();
  const auto stages = sim.BootStages().size();
  const uint64_t out = sim.GetCounters().bytesOut;
  switch (stage) {
  case Stage::kRomWait:
    return true;
  case Stage::kByte1:
    return stages >= 1;
  case Stage::kByte2:
    return stages >= 2;
  default: {
    // Bytes the loader sent since the previous file was complete: a ready
    // signal (3) and a start request (1), then one ACK per block.
    const size_t before = stage == Stage::kFile1 ? 0 : stage == Stage::kFile2 ? 1 : 2;
    if (files < before || stages < before) return false;
    if (base == 0) base = out + 1;
    return out + 1 >= base + 8;
  }
  }
}

// Every stage of the flash, once with the loader failing it and once with the
// line hanging up there: a non-zero result, the screen says what failed and
// what to do, the job ends promptly and never spins.
TEST(BootFlashSweep, EveryStageFailsCleanlyOnALoaderFaultAndOnAHangUp) {
  using tavsim::BootFault;
  const std::string repower = kRepowerFailed;
  const std::string lost = "Line lost on <port>: the port hung up (cable or USB adapter pulled?). ";
  const SweepRow rows[] = {
      {"boot ROM silent, operator stops", Stage::kRomWait, Fault::kLoader, {}, 3,
       {"(press X to stop waiting for the boot ROM)\r\n", "\nStopped waiting for the boot ROM.\r\n"}},
      {"boot ROM wait, hang-up", Stage::kRomWait, Fault::kHangUp, {}, 5,
       {"\n" + lost + "Nothing was sent: reconnect it, then press R to try again.\r\n"}},
      {"loader: block NAKed 25 times", Stage::kFile1, Fault::kLoader, {BootFault::kNakBlock, 1, 2, 25}, 1,
       {"\rERROR:transmitted    256 Bytes.         \nERROR1\n" + repower}},
      {"loader, hang-up", Stage::kFile1, Fault::kHangUp, {}, 1, {"ERROR1\n" + lost + "Reconnect it first.\r\n" + repower}},
      {"stage 1: never ready", Stage::kByte1, Fault::kLoader, {BootFault::kNeverReady, 1, 1, 1}, 2,
       {"transferred .. OK                  \n ...wait..." + repower}},
      {"stage 1, hang-up", Stage::kByte1, Fault::kHangUp, {BootFault::kNeverReady, 1, 1, 1}, 2,
       {" ...wait...\n" + lost + "Reconnect it first.\r\n" + repower}},
      {"boot image: receiver cancels", Stage::kFile2, Fault::kLoader, {BootFault::kCancel, 2, 1, 1}, 1,
       {"ERROR2\n" + repower}},
      {"boot image, hang-up", Stage::kFile2, Fault::kHangUp, {}, 1, {"ERROR2\n" + lost + "Reconnect it first.\r\n" + repower}},
      {"stage 2: never ready", Stage::kByte2, Fault::kLoader, {BootFault::kNeverReady, 2, 1, 1}, 2,
       {"BLNAND transferred .. OK                  \n ...wait..." + repower}},
      {"stage 2, hang-up", Stage::kByte2, Fault::kHangUp, {BootFault::kNeverReady, 2, 1, 1}, 2,
       {" ...wait...\n" + lost + "Reconnect it first.\r\n" + repower}},
      {"firmware: block NAKed 25 times", Stage::kFile3, Fault::kLoader, {BootFault::kNakBlock, 3, 2, 25}, 1,
       {"\rERROR:transmitted    256 Bytes.         \nERROR3\n" + repower}},
      {"firmware, hang-up", Stage::kFile3, Fault::kHangUp, {}, 1, {"ERROR3\n" + lost + "Reconnect it first.\r\n" + repower}},
  };
  ASSERT_GE(KeyPipe(), 0); // before anything reads the console
  const BootLineTimeouts fast{300, 1000, 10};
  for (const SweepRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // Small files, three blocks each; the file a hang-up hits is large
    // enough that the line (paced as a real one) carries it for a while.
    const int hungFile = row.fault == Fault::kHangUp && (row.stage == Stage::kFile1 || row.stage == Stage::kFile2 ||
                                                         row.stage == Stage::kFile3)
                             ? (row.stage == Stage::kFile1 ? 0 : row.stage == Stage::kFile2 ? 1 : 2)
                             : -1;
    const char* names[3] = {"TAVFlash.bin", "BLNAND", "firmware"};
    std::string paths[3];
    tav::updater::BootFiles files{};
    for (int i = 0; i < 3; ++i) {
      const size_t size = i == hungFile ? 40 * 1024 : 300;
      paths[i] = dir.Write(names[i], RandomBytes(size, unsigned(i + 10)));
      files.names[i] = paths[i].c_str();
      files.sizes[i] = int(size);
    }

    tavsim::Instrument::Options options;
    options.bootMode = row.stage != Stage::kRomWait;
    options.baud = 115200;
    tavsim::Instrument sim(options);
    if (row.fault == Fault::kLoader || row.stage == Stage::kByte1 || row.stage == Stage::kByte2)
      sim.SetBootFault(row.loader);
    ASSERT_TRUE(sim.Start());
    const std::string port = sim.PortPath();
    tav::platform::SerialPort line;
    ASSERT_EQ(line.Open(port.c_str(), 115200), tav::platform::kSerialOk);

    // The emulator's side: the hang-up, or the operator's stop key.
    std::atomic<bool> done{false};
    std::atomic<uint64_t> stoppedAt{0};
    std::thread side([&] {
      const auto start = std::chrono::steady_clock::now();
      const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
      uint64_t base = 0;
      while (!done) {
        if (row.fault == Fault::kHangUp && stoppedAt == 0 &&
            (row.stage != Stage::kRomWait || elapsed() > std::chrono::milliseconds(500)) &&
            HangUpDue(sim, row.stage, base)) {
          sim.Stop(); // the cable is pulled
          stoppedAt = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count()) + 1;
        }
        // The operator stops a silent boot ROM; any other row that still
        // waits for it after 20 s has hung.
        if (row.fault == Fault::kLoader && row.stage == Stage::kRomWait && elapsed() > std::chrono::milliseconds(500)) {
          ASSERT_TRUE(SendKey('X'));
          return;
        }
        if (elapsed() > std::chrono::seconds(20)) {
          ASSERT_TRUE(SendKey('X'));
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });

    const auto began = std::chrono::steady_clock::now();
    const double cpuBefore = ThreadCpuSeconds();
    testing::internal::CaptureStdout();
    const int result = tav::updater::FlashOnPort(line, port, files, fast);
    std::string out = testing::internal::GetCapturedStdout();
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const auto tookMs =
        uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    done = true;
    side.join();

    EXPECT_EQ(result, row.result) << out;
    size_t at = 0;
    for (std::string part : row.lines) {
      for (size_t p = part.find("<port>"); p != std::string::npos; p = part.find("<port>")) part.replace(p, 6, port);
      const size_t found = out.find(part, at);
      EXPECT_NE(found, std::string::npos) << "missing, in order: " << part << "\n--- output:\n" << out;
      if (found != std::string::npos) at = found + part.size();
    }
    // No spin: the thread that ran the job used little of its time.
    EXPECT_LT(cpu, 0.5) << "cpu seconds over " << tookMs << " ms";
    if (row.fault == Fault::kHangUp) {
      ASSERT_NE(stoppedAt.load(), 0u) << "the stage was never reached\n" << out;
      // The hang-up ends the job at once: no read waits out its time-out.
      EXPECT_LT(tookMs, stoppedAt - 1 + fast.readMs) << out;
      EXPECT_TRUE(line.HungUp());
    } else {
      EXPECT_EQ(out.find("Line lost"), std::string::npos) << out;
    }
    // Drain what a stop key left unread.
    while (tav::platform::ConsoleKeyWaiting() && tav::platform::ConsoleReadChar() >= 0) {
    }
  }
}

} // namespace

