// SaveCfgToFile, LoadCfgFromFile and CfgFileWrite when the line fails at any
// step: an instrument object made in-process (so that the reply waits can be
// shortened) against the emulated instrument on a pseudo-terminal.
//
// Each sweep runs the job once cleanly, then once for every command k of the
// clean run with command k refused, and once with the line dead from command
// k on. After every run: no configuration set, identity or TAC record is
// anything but what it was or what the clean run made of it; whatever differs
// from the clean run, or a file that is missing or differs from the clean
// run's, comes with a non-zero result.
#include "instrument/tav.h"
#include "protocol/tavprotocol.h"
#include "sim_config.h"
#include "tavsim.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace tav {
namespace {

using test::ReadBytes;
using test::ConfigBytes;
using test::TempDir;
using Packet = std::vector<uint8_t>;

constexpr uint32_t kSilentWaitMs = 150; // reply wait while the line is dead
constexpr uint8_t kRefused = 255;

template <size_t N> void SetText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

// A configuration that differs from the emulator's default (and from the
// other ids) in every part a file carries. Values have few digits, so that a
// file holds them exactly.
tavsim::Config Distinct(uint8_t id) {
  tavsim::Config c;
  SetText(c.basic.cfgname, "CFG-" + std::to_string(id));
  c.basic.bpfiltersz = uint16_t(10 + id);
  c.oper.smoothfact = uint16_t(100 + id);
  c.hw.Volt = 12.5f + float(id);
  c.rx = c.tx = {uint16_t(40 + id), 99, 299};
  c.quot = {{1.0f + 0.125f * float(id), 0.25f}, {1.5f, 0.5f}, {2.0f, -0.5f}};
  c.offs = {{0.0625f * float(id), 0.0f}, {0.125f, -0.25f}, {0.5f, 0.75f}};
  return c;
}



template <class Record> std::string Raw(const Record& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

bool IsCfg(const Packet& c, uint8_t sub, uint8_t set) {
  return c.size() >= 8 && c[3] == tavsim::kCFG && c[4] == sub && c[5] == set;
}

// How the line fails in one run.
struct Fault {
  enum Kind { kNone, kRefuse, kSilent } kind = kNone;
  int k = 0; // the command, counted from 1
  std::string Name() const {
    return kind == kNone ? "clean" : (kind == kRefuse ? "command " : "silent from command ") + std::to_string(k);
  }
};

struct Outcome {
  int result = 0;
  std::string out;
  tavsim::State state;
  std::vector<Packet> commands;
  bool file = false;
  std::string text; // the file's bytes, when there is one
};

class CfgFileJobs : public ::testing::Test {
protected:
  void SetUp() override {
    sim_ = std::make_unique<tavsim::Instrument>();
    // Active configuration, boot and calibration sets all different; no
    // parking set yet.
    sim_->Modify([](tavsim::State& s) {
      s.active = Distinct(9);
      s.sets[SYS_CFG_BOOT] = Distinct(SYS_CFG_BOOT);
      s.sets[SYS_CFG_CAL] = Distinct(SYS_CFG_CAL);
      s.sets[SYS_CFG_TMP].reset();
      SetText(s.anc.serialNo, "SN-4711");
    });
    ASSERT_TRUE(sim_->Start());
    before_ = sim_->GetState();
    ASSERT_EQ(tav_.Connect(sim_->PortPath().c_str()), 0);
  }
  void TearDown() override { TAVPROTOCOL::SetReplyWaitCeiling(0); }

  // One run of job on the state of SetUp, with the line failing as fault
  // says; path is removed first.
  Outcome RunJob(const std::function<int()>& job, const std::string& path, Fault fault = {}) {
    sim_->SetState(before_);
    std::filesystem::remove(path);
    sim_->ClearCommands();
    if (fault.kind == Fault::kRefuse) sim_->RefuseCommand(fault.k, kRefused);
    if (fault.kind == Fault::kSilent) {
      TAVPROTOCOL::SetReplyWaitCeiling(kSilentWaitMs);
      sim_->SilentAfter(fault.k - 1);
    }
    Outcome run;
    testing::internal::CaptureStdout();
    run.result = job();
    run.out = testing::internal::GetCapturedStdout();
    sim_->SilentAfter(-1);
    sim_->RefuseCommand(0, 0);
    TAVPROTOCOL::SetReplyWaitCeiling(0);
    run.state = sim_->GetState();
    run.commands = sim_->Commands();
    run.file = std::filesystem::exists(path);
    if (run.file) run.text = ReadBytes(path);
    return run;
  }

  // Sets, identity and TAC: as before or as the clean run left them; the
  // active configuration too, unless activeMayDiffer. Whatever
  // differs from the clean run comes with a non-zero result.
  void ExpectSafe(const Outcome& run, const Outcome& clean, bool activeMayDiffer = false) {
    EXPECT_EQ(Raw(run.state.anc), Raw(before_.anc));
    EXPECT_EQ(Raw(run.state.tac), Raw(before_.tac));
    bool asClean = ConfigBytes(run.state.active) == ConfigBytes(clean.state.active);
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(testing::Message() << "set " << i);
      const std::string now = ConfigBytes(run.state.sets[i]);
      EXPECT_TRUE(now == ConfigBytes(before_.sets[i]) || now == ConfigBytes(clean.state.sets[i]));
      asClean = asClean && now == ConfigBytes(clean.state.sets[i]);
    }
    if (!activeMayDiffer) {
      const std::string active = ConfigBytes(run.state.active);
      EXPECT_TRUE(active == ConfigBytes(before_.active) || active == ConfigBytes(clean.state.active));
    }
    if (!asClean) {
      EXPECT_NE(run.result, 0) << "the instrument is not as a clean run leaves it";
    }
  }

  std::unique_ptr<tavsim::Instrument> sim_;
  tav::TAV tav_; // ends its connection before the instrument ends
  tavsim::State before_;
  TempDir dir_;
};

// --- SaveCfgToFile ---------------------------------------------------------

TEST_F(CfgFileJobs, SaveCfgToFileAtEveryStep) {
  const std::string path = dir_.File("saved.txt");
  auto job = [&] { return tav_.SaveCfgToFile(path.c_str()); };
  const Outcome clean = RunJob(job, path);
  ASSERT_EQ(clean.result, 0) << clean.out;
  ASSERT_TRUE(clean.file);
  EXPECT_EQ(ConfigBytes(clean.state.active), ConfigBytes(before_.active)); // parked and back
  ASSERT_TRUE(clean.state.sets[SYS_CFG_TMP].has_value());
  EXPECT_EQ(clean.out.find("Calibration cfg not available!"), std::string::npos) << clean.out;
  EXPECT_NE(clean.text.find("serialNo : SN-4711"), std::string::npos) << clean.text;
  EXPECT_NE(clean.text.find("rxfreqs : 1230, 2970, 8970"), std::string::npos) << clean.text; // the calibration set
  EXPECT_NE(clean.text.find("rxtxfreqs : 1470, 2970, 8970"), std::string::npos) << clean.text; // the active one

  const int n = int(clean.commands.size());
  int restore = 0; // the command that recalls the parked configuration
  for (int k = 1; k <= n; ++k)
    if (IsCfg(clean.commands[k - 1], tavsim::kRECCFG, SYS_CFG_TMP)) restore = k;
  ASSERT_GT(restore, 0);

  for (Fault::Kind kind : {Fault::kRefuse, Fault::kSilent}) {
    for (int k = 1; k <= n; ++k) {
      const Fault fault{kind, k};
      SCOPED_TRACE(fault.Name());
      const Outcome run = RunJob(job, path, fault);
      // The calibration set left active: only when its recall went through
      // and the way back did not, and never silently.
      const bool calActive = ConfigBytes(run.state.active) == ConfigBytes(*before_.sets[SYS_CFG_CAL]);
      ExpectSafe(run, clean, calActive);
      if (calActive) {
        EXPECT_NE(run.result, 0);
        EXPECT_NE(run.out.find("Active cfg not recalled from set 4"), std::string::npos) << run.out;
      }
      // A file, when there is one, is the whole copy; anything less is a
      // failure.
      if (run.file) {
        EXPECT_EQ(run.text, clean.text);
      } else {
        EXPECT_NE(run.result, 0);
      }
    }
  }

  // The way back refused once: tried again, nothing lost.
  const Outcome refusedBack = RunJob(job, path, {Fault::kRefuse, restore});
  EXPECT_EQ(refusedBack.result, 0) << refusedBack.out;
  EXPECT_EQ(refusedBack.text, clean.text);
  EXPECT_EQ(ConfigBytes(refusedBack.state.active), ConfigBytes(before_.active));

  // The line dead from the way back on: said so, and not 0.
  const Outcome deadBack = RunJob(job, path, {Fault::kSilent, restore});
  EXPECT_NE(deadBack.result, 0);
  EXPECT_EQ(ConfigBytes(deadBack.state.active), ConfigBytes(*before_.sets[SYS_CFG_CAL]));
  EXPECT_NE(deadBack.out.find("ERROR:[tav|"), std::string::npos) << deadBack.out;
  EXPECT_NE(deadBack.out.find("|TAV::SaveCfgToFile] Active cfg not recalled from set 4 (99): the calibration set is "
                              "active now\r\n"),
            std::string::npos)
      << deadBack.out;
}

// A refused park: the calibration set is never recalled (that would lose the
// active configuration), no file, not 0.
TEST_F(CfgFileJobs, SaveCfgToFileWithoutParkRecallsNothing) {
  const std::string path = dir_.File("saved.txt");
  auto job = [&] { return tav_.SaveCfgToFile(path.c_str()); };
  const Outcome clean = RunJob(job, path);
  int park = 0;
  for (size_t i = 0; i < clean.commands.size(); ++i)
    if (IsCfg(clean.commands[i], tavsim::kSAVCFG, SYS_CFG_TMP)) park = int(i) + 1;
  ASSERT_GT(park, 0);

  const Outcome run = RunJob(job, path, {Fault::kRefuse, park});
  EXPECT_EQ(run.result, 100 + kRefused);
  EXPECT_FALSE(run.file);
  ASSERT_EQ(run.commands.size(), size_t(park)); // nothing after the park
  EXPECT_EQ(ConfigBytes(run.state.active), ConfigBytes(before_.active));
  EXPECT_FALSE(run.state.sets[SYS_CFG_TMP].has_value());
  EXPECT_NE(run.out.find("|TAV::SaveCfgToFile] Active cfg not parked in set 4 (355)"), std::string::npos) << run.out;
}

// Without a calibration set the file is complete with an empty calibration
// part; a calibration set that cannot be read gives no file.
TEST_F(CfgFileJobs, SaveCfgToFileCalibrationPart) {
  const std::string path = dir_.File("saved.txt");
  auto job = [&] { return tav_.SaveCfgToFile(path.c_str()); };
  before_.sets[SYS_CFG_CAL].reset();
  const Outcome none = RunJob(job, path);
  EXPECT_EQ(none.result, 0) << none.out;
  EXPECT_NE(none.out.find("Calibration cfg not available!\n"), std::string::npos) << none.out;
  ASSERT_TRUE(none.file);
  EXPECT_NE(none.text.find("rxtxfreqs : 1470, 2970, 8970"), std::string::npos) << none.text;
  EXPECT_EQ(ConfigBytes(none.state.active), ConfigBytes(before_.active));
  AncillaryPar anc{};
  CfgRecord cfg{};
  CalRecord cal{};
  cal.freqs.count = 9;
  testing::internal::CaptureStdout();
  EXPECT_EQ(tav_.CfgFileRead(path.c_str(), &anc, &cfg, &cal), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cal.freqs.count, 0);
  EXPECT_EQ(cfg.rx.count, 3);
  EXPECT_STREQ(anc.serialNo, "SN-4711");

  // The calibration set recalled, but its tables do not come: no file.
  before_.sets[SYS_CFG_CAL] = Distinct(SYS_CFG_CAL);
  const Outcome clean = RunJob(job, path);
  ASSERT_EQ(clean.result, 0) << clean.out;
  int calRead = 0; // the first read after the recall of the calibration set
  for (size_t i = 0; i < clean.commands.size(); ++i)
    if (IsCfg(clean.commands[i], tavsim::kRECCFG, SYS_CFG_CAL)) calRead = int(i) + 2;
  ASSERT_GT(calRead, 0);
  const Outcome lost = RunJob(
      [&] {
        sim_->SetFaultPlan([n = 0, calRead](const Packet&) mutable {
          return ++n == calRead ? tavsim::ReplyFault{tavsim::ReplyFault::kDrop} : tavsim::ReplyFault{};
        });
        TAVPROTOCOL::SetReplyWaitCeiling(kSilentWaitMs);
        return job();
      },
      path);
  sim_->SetFaultPlan({});
  EXPECT_EQ(lost.result, -1) << lost.out;
  EXPECT_FALSE(lost.file);
  EXPECT_NE(lost.out.find("Calibration cfg not available!\n"), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find("|TAV::SaveCfgToFile] Calibration cfg not read (-1): no file written\r\n"),
            std::string::npos)
      << lost.out;
  EXPECT_EQ(ConfigBytes(lost.state.active), ConfigBytes(before_.active)); // recalled from the park
}

// --- CfgFileWrite ------------------------------------------------------------

// No identity, no file: not even over an earlier one.
TEST_F(CfgFileJobs, CfgFileWriteWithoutIdentityWritesNothing) {
  const std::string path = dir_.File("copy.txt");
  CfgRecord cfg{};
  CalRecord cal{};
  cfg.rx = cfg.tx = {1, 30, 0, {33}};
  sim_->DropReplies(1);
  TAVPROTOCOL::SetReplyWaitCeiling(kSilentWaitMs);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tav_.CfgFileWrite(&cfg, &cal, path.c_str()), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  TAVPROTOCOL::SetReplyWaitCeiling(0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(out.find("|TAV::CfgFileWrite] Identity not read (-1): no file written\r\n"), std::string::npos) << out;

  dir_.Write("copy.txt", "earlier");
  sim_->SilentAfter(0);
  TAVPROTOCOL::SetReplyWaitCeiling(kSilentWaitMs);
  testing::internal::CaptureStdout();
  EXPECT_NE(tav_.CfgFileWrite(&cfg, &cal, path.c_str()), 0);
  testing::internal::GetCapturedStdout();
  TAVPROTOCOL::SetReplyWaitCeiling(0);
  sim_->SilentAfter(-1);
  EXPECT_EQ(ReadBytes(path), "earlier");

  // With the identity: the file, 0.
  EXPECT_EQ(tav_.CfgFileWrite(&cfg, &cal, path.c_str()), 0);
  EXPECT_NE(ReadBytes(path).find("serialNo : SN-4711"), std::string::npos);
}

// --- LoadCfgFromFile ---------------------------------------------------------

// A file whose every part differs from the instrument's, with a calibration
// part.
constexpr char kLoadFile[] = "[SYSINFO]\nserialNo : FROM-FILE\n\n"
                             "[OPERATION]\nbpfiltersz : 7\ncfgname : FROM-FILE\n\n"
                             "[FREQS]\nfreqbase : 30\nrxtxfreqs : 990, 2970\n"
                             "quocient_ip : 1.5, 0.25\nquocient_qd : 0.5, 0.125\n"
                             "offset_ip : 0.25, 0.5\noffset_qd : 0.75, 1\n\n"
                             "[CALIBRATION]\nfreqbase : 30\nrxfreqs : 1200\nqid : 7\noid : 8\n"
                             "quocient_ip : 3\nquocient_qd : 4\noffset_ip : 5\noffset_qd : 6\n";

TEST_F(CfgFileJobs, LoadCfgFromFileAtEveryStep) {
  const std::string path = dir_.Write("load.txt", kLoadFile);
  const std::string unused = dir_.File("unused.txt");
  auto job = [&] { return tav_.LoadCfgFromFile(path.c_str()); };
  const Outcome clean = RunJob(job, unused);
  ASSERT_EQ(clean.result, 0) << clean.out;
  EXPECT_STREQ(clean.state.active.basic.cfgname, "FROM-FILE");
  EXPECT_EQ(clean.state.active.rx, (std::vector<uint16_t>{33, 99}));
  ASSERT_TRUE(clean.state.sets[SYS_CFG_BOOT].has_value());
  EXPECT_EQ(ConfigBytes(*clean.state.sets[SYS_CFG_BOOT]), ConfigBytes(clean.state.active));
  ASSERT_TRUE(clean.state.sets[SYS_CFG_CAL].has_value());
  EXPECT_EQ(clean.state.sets[SYS_CFG_CAL]->rx, (std::vector<uint16_t>{40}));
  EXPECT_EQ(Raw(clean.state.anc), Raw(before_.anc)); // the identity is not loaded

  const int n = int(clean.commands.size());
  for (Fault::Kind kind : {Fault::kRefuse, Fault::kSilent}) {
    for (int k = 1; k <= n; ++k) {
      const Fault fault{kind, k};
      SCOPED_TRACE(fault.Name());
      const Outcome run = RunJob(job, unused, fault);
      // A dead line cannot take back what it carried before it died.
      ExpectSafe(run, clean, kind == Fault::kSilent);
      const bool bootSaved = ConfigBytes(run.state.sets[SYS_CFG_BOOT]) == ConfigBytes(clean.state.sets[SYS_CFG_BOOT]);
      if (run.result != 0) {
        EXPECT_FALSE(bootSaved) << "a failed load saved the boot set";
        if (kind == Fault::kRefuse) {
          EXPECT_EQ(ConfigBytes(run.state.active), ConfigBytes(before_.active)) << run.out;
        }
      }
    }
  }
}

// Every command of one kind of send answered as refused (though carried
// out): no set is saved, and the active configuration is recalled.
TEST_F(CfgFileJobs, LoadCfgFromFileRefusedSends) {
  const std::string path = dir_.Write("load.txt", kLoadFile);
  const std::string unused = dir_.File("unused.txt");
  auto job = [&] { return tav_.LoadCfgFromFile(path.c_str()); };
  struct Case {
    const char* name;
    uint8_t type;
    int result;
  } cases[] = {
      {"SetBasicPar", tavsim::kSEMBASE, 255}, {"SetOperPar", tavsim::kSOPER, 255},
      {"SetHWPar", tavsim::kSHW, 255},        {"SetFreqs", tavsim::kSFREQ, 1},
      {"SetCorr", tavsim::kSCORR, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->ForceStatus(c.type, kRefused);
    const Outcome run = RunJob(job, unused);
    sim_->ClearForcedStatus();
    EXPECT_EQ(run.result, c.result) << run.out;
    EXPECT_EQ(ConfigBytes(run.state.sets[SYS_CFG_BOOT]), ConfigBytes(before_.sets[SYS_CFG_BOOT]));
    EXPECT_EQ(ConfigBytes(run.state.sets[SYS_CFG_CAL]), ConfigBytes(before_.sets[SYS_CFG_CAL]));
    EXPECT_EQ(ConfigBytes(run.state.active), ConfigBytes(before_.active));
    EXPECT_NE(run.out.find("|TAV::LoadCfgFromFile] Cfg not loaded (" + std::to_string(c.result) +
                           "): boot set not saved, calibration set left as it was\r\n"),
              std::string::npos)
        << run.out;
  }
}

} // namespace
} // namespace tav
