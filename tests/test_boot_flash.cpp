// The boot-mode flash (R key) end to end: the real TAVcFW32 and library, the
// emulated instrument's boot loader on a pseudo-terminal, the three files in
// the updater's working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "updater/boot_flash.h"
#include "updater_process.h"

namespace fs = std::filesystem;
using tav::test::TempDir;
using tav::test::UpdaterProcess;
using tav::test::WorkingFolder;
using tav::updater::BootFilesFor;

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
const char kFlashingMenuEnd[] = "choose N - To flash a New board (!!board reformat!!)\r\n\r\n";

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
// repower line, exit code 1, no menu.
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
      {"missing loader", {}, "TAVFlash.bin", "file-error: only 0 could be readERROR1\n"},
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
    EXPECT_EQ(p_->Wait(kLong), 1);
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

// A loader that never signals ready after its stage byte: three chances,
// then the repower line and exit code 2.
TEST_F(BootFlash, LoaderNeverReadyEndsTheProgramWithCode2) {
  PlaceFiles();
  StartInstrument(true);
  sim_->SetBootFault({tavsim::BootFault::kNeverReady, 1, 1, 1});
  RunUpdater({"--typefw", "0"});
  ASSERT_TRUE(p_->WaitFor(kFlashingMenuEnd, kLong)) << p_->Output();
  p_->Send("R");
  EXPECT_EQ(p_->Wait(kLong), 2);
  const std::string out = p_->Output();
  EXPECT_NE(out.find("\rTAVFlash.bin transferred .. OK                  \n ...wait..." + std::string(kRepowerFailed)),
            std::string::npos)
      << out;
  EXPECT_EQ(sim_->BootStages(), "11");
  EXPECT_EQ(sim_->BootFiles().size(), 1u);
}

// The boot ROM never answers: X stops the wait, the menu comes back and the
// run goes on without an instrument.
TEST_F(BootFlash, OperatorGivesUpTheBootRomWait) {
  PlaceFiles();
  StartInstrument(false);
  RunUpdater();
  ASSERT_TRUE(p_->WaitFor("Press F to update firmware... \r\n", kLong)) << p_->Output();
  p_->Send("R\n");
  ASSERT_TRUE(p_->WaitFor("(press X to stop waiting for the boot ROM)\r\n", kLong)) << p_->Output();
  p_->Send("X");
  ASSERT_TRUE(p_->WaitFor("Stopped waiting for the boot ROM.\r\n", kLong)) << p_->Output();
  ASSERT_TRUE(p_->WaitFor("Press F to update firmware... \r\n", kLong)) << p_->Output();
  p_->Send("X");
  EXPECT_EQ(p_->Wait(kLong), 0);
  EXPECT_NE(p_->Output().find("ERROR: TAV not Connected!\r\n"), std::string::npos) << p_->Output();
  EXPECT_TRUE(sim_->BootFiles().empty());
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

} // namespace
