// The F key end to end: the real TAVcFW32 and library, the emulated
// instrument on a pseudo-terminal, image files in the updater's working
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tavsim.h"
#include "temp_dir.h"
#include "updater/updater.h"
#include "updater_process.h"

namespace fs = std::filesystem;
using tav::test::TempDir;
using tav::test::WorkingFolder;
using tav::test::UpdaterProcess;

namespace {

const std::string kProgram = std::string(TAV_BIN_DIR) + "/TAVcFW32";
constexpr uint32_t kLong = 30000; // generous: a loaded machine may be slow
constexpr uint8_t kPowerOff = 0x44, kPROGC = 0x0F, kCFG = 0x0A, kGId = 0x12;
constexpr uint8_t kDelete = 0x03;
const char kMenuEnd[] = "Press F to update firmware... \r\n";
const char kFinished[] = "Updating Finished OK.\nPowering down TAV and Exiting...\nAll Done.\n";
const char kRepower[] =
    "TODO: Re-power TAV:\n- Power OFF TAV-console (if powered)\n- Power ON TAV-console\n- KeyPress[Enter] to continue\n";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string MakeImage(const std::string& mark, size_t size = 1000) {
  std::mt19937 random(3);
  std::string image(size, '\0');
  for (char& c : image) c = char(random());
  image.replace(size / 2, mark.size(), mark);
  return image;
}

class FirmwareKey : public ::testing::Test {
protected:
  // An instrument with the firmware version and the configuration sets of
  // the mask (by default all but the parking set).
  void Start(const std::string& version, uint8_t sets = 0xFF & ~(1u << SYS_CFG_TMP)) {
    sim_ = std::make_unique<tavsim::Instrument>();
    sim_->Modify([&](tavsim::State& s) {
      s.fwVersion = version;
      s.KeepSets(sets);
    });
    ASSERT_TRUE(sim_->Start());
    p_ = std::make_unique<UpdaterProcess>(
        kProgram, std::vector<std::string>{"--com", sim_->PortPath(), "--dir", dir_.Path().string()},
        dir_.File("instance.lock"));
    ASSERT_TRUE(p_->Started());
    ASSERT_TRUE(p_->WaitFor(kMenuEnd, kLong)) << p_->Output();
  }

  std::string Place(const std::string& name, const std::string& image) {
    fs::create_directories(fs::path(dir_.File(name)).parent_path());
    return dir_.Write(name, image);
  }

  std::string Rebuilt() {
    const tavsim::State s = sim_->GetState();
    return s.prog.done ? std::string(s.prog.image.begin(), s.prog.image.end()) : std::string();
  }

  // Positions in the command log of the commands of a type (and sub-code).
  std::vector<size_t> Where(uint8_t type, int sub = -1) {
    std::vector<size_t> at;
    const auto commands = sim_->Commands();
    for (size_t i = 0; i < commands.size(); ++i)
      if (commands[i][3] == type && (sub < 0 || commands[i][4] == sub)) at.push_back(i);
    return at;
  }

  // The problem line for an image name missing in the working folder.
  std::string ProblemFinding(const std::string& name) {
    return "\r\nProblem finding " + (fs::canonical(dir_.Path()) / name).string() + "\nExiting...\n";
  }

  TempDir dir_;
  WorkingFolder folder_{dir_.Path()};
  std::unique_ptr<tavsim::Instrument> sim_;
  std::unique_ptr<UpdaterProcess> p_;
};

// Current firmware: the kind's image, here or under FirmWare/, is programmed
// and the run ends with power-off.
TEST_F(FirmwareKey, ProgramsTheKindsImageAndEndsTheRun) {
  struct Case {
    const char* version;
    const char* file;   // where the image lies
    const char* loaded; // the path the library loads
    const char* mark;
  } cases[] = {
      {"VOVIZ.230101", "TavFW_ti.VOVIZ.img", "TavFW_ti.VOVIZ.img", "VOVIZ.240101"},
      {"VERIR.230101", "FirmWare/TavFW_ti.VERIR.img", "FirmWare/TavFW_ti.VERIR.img", "VERIR.240101"},
      // The folder in another letter case (a case-sensitive file system).
      {"VOVIZ.230101", "firmware/TavFW_ti.VOVIZ.img", "firmware/TavFW_ti.VOVIZ.img", "VOVIZ.240102"},
      {"ARMPQ.230101", "FIRMWARE/TavQFW_ti.ARMPQ.img", "FIRMWARE/TavQFW_ti.ARMPQ.img", "ARMPQ.240102"},
      {"ARMPQ.230101", "TavQFW_ti.ARMPQ.img", "TavQFW_ti.ARMPQ.img", "ARMPQ.240101"},
      {"RURURA.230101", "TavFWStep_ti.RURURA.img", "TavFWStep_ti.RURURA.img", "RURURA.240101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    for (const char* folder : {"FirmWare", "firmware", "FIRMWARE"}) fs::remove_all(dir_.File(folder));
    const std::string image = MakeImage(c.mark);
    const std::string placed = Place(c.file, image);
    Start(c.version);
    p_->Send("F");
    EXPECT_EQ(p_->Wait(kLong), 0) << p_->Output();
    const std::string out = p_->Output();
    EXPECT_NE(out.find("\rUpdating FW...    "), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("\rLoading ") + c.loaded + " ..."), std::string::npos) << out;
    EXPECT_NE(out.find(kFinished), std::string::npos) << out;
    EXPECT_EQ(out.find("Problem finding"), std::string::npos) << out;
    EXPECT_EQ(Rebuilt(), image);
    EXPECT_EQ(sim_->GetState().fwVersion, c.mark);
    ASSERT_EQ(Where(kPowerOff).size(), 1u);
    EXPECT_GT(Where(kPowerOff)[0], Where(kPROGC).back());
    fs::remove(placed);
  }
}

// No usable image: the line of old says "Exiting...", and so the run ends,
// with its exit code, after naming every place and why it failed; no
// power-off, nothing programmed, for current and old firmware alike.
TEST_F(FirmwareKey, WithoutUsableImageTheRunEndsNamingEveryPlace) {
  struct Case {
    const char* version;
    const char* name;
    std::function<void()> spoil;
    std::vector<std::string> places; // "<path relative to the folder>: <why>"
  } cases[] = {
      {"VOVIZ.230101", "TavFW_ti.VOVIZ.img", [] {},
       {"TavFW_ti.VOVIZ.img: missing", "FirmWare/TavFW_ti.VOVIZ.img: missing"}},
      {"VOVIZ.230101", "TavFW_ti.VOVIZ.img",
       [this] {
         Place("TavFW_ti.VOVIZ.img", "");
         fs::create_directories(dir_.File("firmware/TavFW_ti.VOVIZ.img"));
       },
       {"TavFW_ti.VOVIZ.img: empty", "firmware/TavFW_ti.VOVIZ.img: a folder, not a file"}},
      {"VOVIZ.220725", "TavFW_ti.VOVIZ-distro.img", [this] { Place("TavFW_ti.VOVIZ.img", MakeImage("x")); },
       {"TavFW_ti.VOVIZ-distro.img: missing", "FirmWare/TavFW_ti.VOVIZ-distro.img: missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    for (const auto& f : fs::directory_iterator(dir_.Path()))
      if (f.path().filename() != "instance.lock") fs::remove_all(f.path());
    c.spoil();
    Start(c.version);
    sim_->ClearCommands();
    p_->Send("F");
    EXPECT_EQ(p_->Wait(kLong), tav::updater::kExitNoImage) << p_->Output();
    const std::string out = p_->Output();
    std::string expected = ProblemFinding(c.name) + "No usable firmware image " + c.name + "; looked for as:\n";
    for (const std::string& place : c.places) expected += "  " + (fs::canonical(dir_.Path()) / place).string() + "\n";
    expected += "Nothing was programmed. Put the image into one of these places and start TAVcFW32 again (exit code 7).\n";
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n---\n" << out;
    EXPECT_EQ(Count(out, "Press F to update"), 1u) << out; // no menu after it
    EXPECT_TRUE(Where(kPowerOff).empty());
    EXPECT_TRUE(Where(kPROGC).empty());
    EXPECT_TRUE(Where(kCFG).empty()); // nothing saved or downloaded first
  }
}

TEST_F(FirmwareKey, WhenProgrammingFailsTheRunGoesOn) {
  Place("TavFW_ti.VOVIZ.img", MakeImage("VOVIZ.240101"));
  Start("VOVIZ.230101");
  sim_->FailFinish(10);
  p_->Send("F");
  ASSERT_TRUE(p_->WaitFor("\r\nFile Checksum Error\n\r", kLong)) << p_->Output();
  ASSERT_TRUE(p_->WaitFor("Key mode 7", kLong)) << p_->Output();
  p_->Send("x");
  EXPECT_EQ(p_->Wait(kLong), 0);
  const std::string out = p_->Output();
  EXPECT_EQ(out.find("Updating Finished OK."), std::string::npos) << out;
  EXPECT_EQ(out.find("Problem finding"), std::string::npos) << out;
  EXPECT_TRUE(Where(kPowerOff).empty());
  EXPECT_EQ(Where(kPROGC).size(), 2u);
}

// Firmware before 220726: the "-distro" image, then the operator re-powers
// the instrument, the sensor is found again and the saved settings go back.
TEST_F(FirmwareKey, OldFirmwareIsProgrammedFromTheDistroImageAndFoundAgain) {
  const std::string image = MakeImage("VOVIZ.240101");
  Place("TavFW_ti.VOVIZ-distro.img", image);
  Start("VOVIZ.220725");
  // Every set different from every other and from the defaults, so that a
  // set restored into the wrong place or from the wrong file shows.
  sim_->Modify([](tavsim::State& s) {
    for (uint8_t id = 0; id < 8; ++id)
      if (s.sets[id]) {
        std::snprintf(s.sets[id]->basic.cfgname, sizeof s.sets[id]->basic.cfgname, "SET-%u", unsigned(id));
        s.sets[id]->rx = {uint16_t(40 + id), 99, 299};
        s.sets[id]->quot[0].ip = 1.0f + 0.125f * float(id);
      }
    s.tac.height = 0.75f;
    s.tac.separation = 3.5f;
  });
  const tavsim::State before = sim_->GetState();
  sim_->ClearCommands();
  p_->Send("F");
  ASSERT_TRUE(p_->WaitFor(kRepower, kLong)) << p_->Output();
  EXPECT_EQ(Rebuilt(), image);
  const auto finish = Where(kPROGC).back();
  const auto deleted = Where(kCFG, kDelete);
  ASSERT_EQ(deleted.size(), 1u); // the library's deletion after old firmware
  ASSERT_EQ(Where(kPowerOff).size(), 1u);
  EXPECT_LT(finish, deleted[0]);
  EXPECT_LT(deleted[0], Where(kPowerOff)[0]);
  EXPECT_TRUE(Where(kGId).empty()); // nothing before the operator's Enter

  p_->Send("\n");
  ASSERT_TRUE(p_->WaitFor("Searching for TAV Sensor..\r\n(press X to stop searching)\r\nfound ID=1\r\n", kLong))
      << p_->Output();
  EXPECT_EQ(p_->Wait(kLong), 0) << p_->Output();
  EXPECT_EQ(Where(kPowerOff).size(), 2u); // and the run ends with power-off
  EXPECT_EQ(p_->Output().find("Problem finding"), std::string::npos);
  EXPECT_NE(p_->Output().find("All saved sets restored from "), std::string::npos) << p_->Output();

  // Set by set as before, in what a set file carries; the TAC record untouched.
  const tavsim::State after = sim_->GetState();
  for (uint8_t id = 0; id < 8; ++id) {
    SCOPED_TRACE(int(id));
    if (id == SYS_CFG_TMP) continue;
    ASSERT_EQ(after.sets[id].has_value(), before.sets[id].has_value());
    if (!before.sets[id]) continue;
    EXPECT_STREQ(after.sets[id]->basic.cfgname, before.sets[id]->basic.cfgname);
    EXPECT_EQ(after.sets[id]->rx, before.sets[id]->rx);
    EXPECT_EQ(after.sets[id]->tx, before.sets[id]->tx);
    EXPECT_EQ(after.sets[id]->quot[0].ip, before.sets[id]->quot[0].ip);
    EXPECT_EQ(after.sets[id]->offs.size(), before.sets[id]->offs.size());
  }
  EXPECT_EQ(std::memcmp(&after.tac, &before.tac, sizeof after.tac), 0);
}

// Old firmware whose settings cannot all be saved (the identity read is
// lost on the line): programming (which deletes the sets) waits for the
// operator's Y; any other key keeps the instrument.
TEST_F(FirmwareKey, OldFirmwareWithUnsavedSetsAsksBeforeProgramming) {
  struct Case {
    const char* answer;
    bool programmed;
  } cases[] = {{"n", false}, {"Y", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Place("TavFW_ti.VOVIZ-distro.img", MakeImage("VOVIZ.240101"));
    Start("VOVIZ.220725", tavsim::kFactorySets);
    auto lost = std::make_shared<std::atomic<bool>>(false);
    sim_->SetFaultPlan([lost](const std::vector<uint8_t>& command) {
      tavsim::ReplyFault f;
      if (command[3] == tavsim::kGANCILLARY && !lost->exchange(true)) f.kind = tavsim::ReplyFault::kDrop;
      return f;
    });
    p_->Send("F");
    ASSERT_TRUE(p_->WaitFor("Press Y to go on anyway, any other key to stop: ", kLong)) << p_->Output();
    EXPECT_NE(p_->Output().find("programming deletes the instrument's configuration sets."), std::string::npos);
    EXPECT_TRUE(Where(kPROGC).empty());
    p_->Send(c.answer);
    if (c.programmed) {
      ASSERT_TRUE(p_->WaitFor(kRepower, kLong)) << p_->Output();
      p_->Send("\n");
      EXPECT_EQ(p_->Wait(kLong), 0) << p_->Output();
    } else {
      ASSERT_TRUE(p_->WaitFor("Firmware not updated: the settings could not all be saved\n", kLong)) << p_->Output();
      p_->Send("x");
      EXPECT_EQ(p_->Wait(kLong), tav::updater::kExitUnfinished) << p_->Output();
      EXPECT_TRUE(Where(kPROGC).empty());
      EXPECT_TRUE(Where(kPowerOff).empty());
    }
    for (const auto& f : fs::directory_iterator(dir_.Path()))
      if (f.path().filename().string().find("-ancinfo.txt") != std::string::npos) fs::remove(f.path());
  }
}

// A sensor that does not come back after the power cycle: the operator stops
// the search with X and the run goes on.
TEST_F(FirmwareKey, SensorSearchAfterRepoweringCanBeGivenUp) {
  Place("TavFW_ti.VOVIZ-distro.img", MakeImage("VOVIZ.240101"));
  Start("VOVIZ.220725");
  p_->Send("F");
  ASSERT_TRUE(p_->WaitFor(kRepower, kLong)) << p_->Output();
  sim_->DropReplies(-1); // still off
  p_->Send("\n");
  ASSERT_TRUE(p_->WaitFor("Searching for TAV Sensor..\r\n", kLong)) << p_->Output();
  ASSERT_TRUE(p_->WaitFor("ERROR: Requested differs from accounted count of sensors.\r\n", kLong)) << p_->Output();
  p_->Send("X");
  ASSERT_TRUE(p_->WaitFor("Sensor not found; the settings are not restored.", kLong)) << p_->Output();
  ASSERT_TRUE(p_->WaitFor(std::string("restored. They are saved as ") + dir_.Path().string(), kLong));
  ASSERT_TRUE(p_->WaitFor("To restore them: press L and enter ", kLong)) << p_->Output();
  sim_->DropReplies(0);
  p_->Send("x");
  EXPECT_EQ(p_->Wait(kLong), tav::updater::kExitUnfinished) << p_->Output();
  EXPECT_EQ(Where(kPowerOff).size(), 1u); // only the one before re-powering
}

} // namespace
