// The C key's dialogue in-process: an instrument object made from the
// library's sources (so that reply waits can be shortened) against the
// emulated instrument on its calibration stand, keys from a pipe on standard
// input, played by a thread that watches the calibration's progress.
//
// What is checked is what the instrument keeps afterwards, set by set: the
// calibration set holds its old content plus the new table, or is unchanged;
// its offsets are never the ones the calibration start cleared.
#include "instrument/tav.h"
#include "platform/console.h"
#include "protocol/tavprotocol.h"
#include "key_pipe.h"
#include "sim_config.h"
#include "tavsim.h"
#include "updater/calibration_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>


namespace tav {
namespace {

using tav::test::ConfigBytes;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kSilentWaitMs = 60; // reply wait while the line is dead
constexpr uint8_t kRefused = 255;
constexpr uint16_t kCalibrationId = TAV_CAL_TABLE_ID;

using tav::test::KeyPipe;
using tav::test::SendKey;

tavsim::Config Distinct(int id) {
  tavsim::Config c;
  c.basic.bpfiltersz = uint16_t(10 + id);
  c.quot = {{1.0f + 0.125f * float(id), 0.25f}, {1.5f, 0.5f}, {2.0f, -0.5f}};
  c.offs = {{0.0625f * float(id + 1), 0.125f}, {0.125f, -0.25f}, {0.5f, 0.75f}};
  c.quotId = uint16_t(200 + id);
  c.offsId = uint16_t(300 + id);
  return c;
}


std::string Pairs(const std::vector<IQPair>& p) {
  return std::string(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(IQPair));
}

bool AllZero(const std::vector<IQPair>& p) {
  for (const IQPair& x : p)
    if (x.ip != 0 || x.qd != 0) return false;
  return !p.empty();
}

// The operator's side of one run.
struct Script {
  bool freeAir = false;
  bool accept = true;   // acquire, then A; otherwise c once running
  char save = 'y';      // answer to the save question
  char restore = 'y';   // answer to the offer to put the offsets back
};

struct Outcome {
  std::string out;
  tavsim::State state;
  size_t commands = 0;
};

class CalibrationDialog : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_GE(KeyPipe(), 0); }

  void SetUp() override {
    sim_ = std::make_unique<tavsim::Instrument>();
    sim_->Modify([](tavsim::State& s) {
      s.stand = true;
      s.active = Distinct(9);
      s.sets[SYS_CFG_BOOT] = Distinct(SYS_CFG_BOOT);
      s.sets[SYS_CFG_CAL] = Distinct(SYS_CFG_CAL);
      s.sets[SYS_CFG_ALT] = Distinct(SYS_CFG_ALT);
    });
    sim_->SetStreamRate(2000);
    ASSERT_TRUE(sim_->Start());
    before_ = sim_->GetState();
    ASSERT_EQ(tav_.Connect(sim_->PortPath().c_str()), 0);
    run_.instrument = &tav_;
  }
  void TearDown() override { TAVPROTOCOL::SetReplyWaitCeiling(0); }

  bool Running(int& on, int& off) { return tav_.Calibrate(TAV_CAL_PROGRESS, &on, &off) == 0; }

  // Waits until done() or the dialogue ended; false when it ended, or the
  // acquisition stopped running, first.
  template <class F> bool WaitUntil(F done, const std::atomic<bool>& ended) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    auto idleSince = Clock::now();
    while (!ended && Clock::now() < until) {
      if (done()) return true;
      if (sim_->GetState().emRunning) idleSince = Clock::now();
      if (Clock::now() - idleSince > milliseconds(300)) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }

  // The keys of script, each when the dialogue can take it; once the script
  // is played out, "c" and "n" until the dialogue has ended.
  void Play(const Script& script, const std::atomic<bool>& ended) {
    SendKey(script.freeAir ? 'A' : 'F');
    int on = 0, off = 0;
    bool ok = WaitUntil([&] { return Running(on, off) && sim_->GetState().emRunning; }, ended);
    if (ok && !script.accept) {
      SendKey('c');
    } else if (ok && script.freeAir) {
      const uint64_t n0 = sim_->GetCounters().nemd;
      SendKey('s');
      ok = WaitUntil([&] { return sim_->GetCounters().nemd >= n0 + 400; }, ended);
    } else if (ok) {
      // The target is moved, then the records on their way still with its
      // old place are let pass before the acquisition starts: every run
      // computes the same factors.
      const auto place = [&](bool ferrite) {
        sim_->Modify([ferrite](tavsim::State& s) { s.ferrite = ferrite; });
        const uint64_t n0 = sim_->GetCounters().nemd;
        return WaitUntil([&] { return sim_->GetCounters().nemd >= n0 + 100; }, ended);
      };
      ok = place(true);
      if (ok) {
        SendKey('S');
        ok = WaitUntil([&] { return Running(on, off) && on >= TAV_CAL_FERRITE_RECORDS; }, ended);
      }
      if (ok) ok = place(false);
      if (ok) {
        SendKey('s');
        ok = WaitUntil([&] { return Running(on, off) && off >= TAV_CAL_FERRITE_RECORDS; }, ended);
      }
    }
    if (ok && script.accept) {
      SendKey('A');
      SendKey(script.save);
    }
    SendKey(script.restore);
    for (int i = 0; !ended && i < 200; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
      if (!ended) SendKey(i % 2 ? 'n' : 'c');
    }
  }

  Outcome RunDialogue(const Script& script) {
    sim_->ClearCommands();
    std::atomic<bool> ended{false};
    std::thread op([&] { Play(script, ended); });
    Outcome o;
    testing::internal::CaptureStdout();
    EXPECT_EQ(updater::CalibrationKey(run_), 1);
    o.out = testing::internal::GetCapturedStdout();
    ended = true;
    op.join();
    sim_->SilentAfter(-1);
    sim_->RefuseCommand(0, 0);
    TAVPROTOCOL::SetReplyWaitCeiling(0);
    while (platform::ConsoleKeyWaiting() && platform::ConsoleReadChar() >= 0) {
    }
    o.state = sim_->GetState();
    o.commands = sim_->Commands().size();
    return o;
  }

  void ExpectUntouched(const tavsim::State& s, std::initializer_list<int> except) {
    for (int i = 0; i < 8; ++i) {
      if (std::find(except.begin(), except.end(), i) != except.end()) continue;
      SCOPED_TRACE(testing::Message() << "set " << i);
      EXPECT_EQ(ConfigBytes(s.sets[i]), ConfigBytes(before_.sets[i]));
    }
  }

  std::unique_ptr<tavsim::Instrument> sim_;
  tavsim::State before_;
  tav::TAV tav_;
  updater::RunState run_;
};

// Ferrite, accepted and saved: the calibration set keeps its offsets and
// everything else, and takes the new quotient factors; the active
// configuration has its own offsets back.
TEST_F(CalibrationDialog, FerriteSaveKeepsTheCalibrationSetsOffsets) {
  const Outcome o = RunDialogue({});
  const tavsim::Config& calBefore = *before_.sets[SYS_CFG_CAL];
  ASSERT_TRUE(o.state.sets[SYS_CFG_CAL].has_value()) << o.out;
  tavsim::Config cal = *o.state.sets[SYS_CFG_CAL];
  EXPECT_EQ(cal.quotId, kCalibrationId) << o.out;
  EXPECT_EQ(Pairs(cal.quot), Pairs(o.state.active.quot));
  EXPECT_NE(Pairs(cal.quot), Pairs(calBefore.quot));
  EXPECT_EQ(Pairs(cal.offs), Pairs(calBefore.offs)) << "the calibration set lost its offsets\n" << o.out;
  cal.quot = calBefore.quot;
  cal.quotId = calBefore.quotId;
  EXPECT_EQ(ConfigBytes(cal), ConfigBytes(calBefore)) << "the rest of the calibration set changed";

  tavsim::Config active = o.state.active;
  EXPECT_EQ(Pairs(active.offs), Pairs(before_.active.offs)) << o.out;
  EXPECT_EQ(active.quotId, kCalibrationId);
  active.quot = before_.active.quot;
  active.quotId = before_.active.quotId;
  active.offsId = before_.active.offsId; // written back as it was read
  EXPECT_EQ(ConfigBytes(active), ConfigBytes(before_.active));
  ExpectUntouched(o.state, {SYS_CFG_CAL, SYS_CFG_TMP});
  EXPECT_NE(o.out.find("\rSave the new quotient factors into the calibration set? [y/n]\r\n"), std::string::npos);
  EXPECT_NE(o.out.find("\rThe calibration set now holds the new quotient factors; the rest of it is as it was."),
            std::string::npos)
      << o.out;
}

// Free air, accepted and saved: the calibration set takes the new offsets
// and keeps its quotient factors.
TEST_F(CalibrationDialog, FreeAirSaveKeepsTheCalibrationSetsQuotientFactors) {
  Script script;
  script.freeAir = true;
  const Outcome o = RunDialogue(script);
  const tavsim::Config& calBefore = *before_.sets[SYS_CFG_CAL];
  ASSERT_TRUE(o.state.sets[SYS_CFG_CAL].has_value()) << o.out;
  tavsim::Config cal = *o.state.sets[SYS_CFG_CAL];
  EXPECT_EQ(cal.offsId, kCalibrationId) << o.out;
  EXPECT_EQ(Pairs(cal.offs), Pairs(o.state.active.offs));
  EXPECT_FALSE(AllZero(cal.offs));
  EXPECT_EQ(Pairs(cal.quot), Pairs(calBefore.quot)) << o.out;
  cal.offs = calBefore.offs;
  cal.offsId = calBefore.offsId;
  EXPECT_EQ(ConfigBytes(cal), ConfigBytes(calBefore));
  EXPECT_EQ(Pairs(o.state.active.quot), Pairs(before_.active.quot));
  ExpectUntouched(o.state, {SYS_CFG_CAL, SYS_CFG_TMP});
  EXPECT_NE(o.out.find("\rThe calibration set now holds the new offsets; the rest of it is as it was."),
            std::string::npos)
      << o.out;
}

// Ending without saving: the screen says the offsets are gone from the
// active configuration and offers them back; the calibration set is never
// touched.
TEST_F(CalibrationDialog, EndingWithoutSavingOffersThePreviousOffsetsBack) {
  const std::string warning = "\rThe instrument now measures without offset correction (the calibration start "
                              "cleared it), until a free-air calibration or the recall of a configuration set.\r\n"
                              "\rPut the previous offsets back? [y/n]\r\n";
  struct Case {
    const char* what;
    Script script;
    bool offsetsBack;
  } cases[] = {
      {"cancel, put back", {false, false, 'y', 'y'}, true},
      {"cancel, left cleared", {false, false, 'y', 'n'}, false},
      {"ferrite accepted, not saved, put back", {false, true, 'n', 'y'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->SetState(before_);
    const Outcome o = RunDialogue(c.script);
    EXPECT_NE(o.out.find(warning), std::string::npos) << o.out;
    if (c.offsetsBack) {
      EXPECT_EQ(Pairs(o.state.active.offs), Pairs(before_.active.offs)) << o.out;
      EXPECT_NE(o.out.find("\rThe previous offsets are back in the active configuration.\r\n"), std::string::npos);
    } else {
      EXPECT_TRUE(AllZero(o.state.active.offs)) << o.out;
    }
    ExpectUntouched(o.state, {SYS_CFG_TMP});
  }
}

// A calibration set that cannot be read, or does not fit the active
// receive frequencies: the calibration does not start and nothing changes.
TEST_F(CalibrationDialog, CalibrationSetThatCannotTakeTheResultStopsTheStart) {
  struct Case {
    const char* what;
    void (*spoil)(tavsim::State&);
    const char* line;
  } cases[] = {
      {"no calibration set", [](tavsim::State& s) { s.sets[SYS_CFG_CAL].reset(); },
       "\rERROR: the calibration set cannot be read: calibration not started, the calibration set was not changed.\r\n"},
      {"other receive frequencies", [](tavsim::State& s) { s.sets[SYS_CFG_CAL]->rx = {33, 99, 301}; },
       "\rERROR: the calibration set has other receive frequencies than the active configuration: a result could "
       "not be saved into it. Calibration not started, nothing was changed.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavsim::State start = before_;
    c.spoil(start);
    sim_->SetState(start);
    const Outcome o = RunDialogue({});
    EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Calibrate..."), std::string::npos) << o.out;
    EXPECT_EQ(ConfigBytes(o.state.active), ConfigBytes(start.active));
    for (int i = 0; i < 8; ++i) {
      if (i != SYS_CFG_TMP) {
        EXPECT_EQ(ConfigBytes(o.state.sets[i]), ConfigBytes(start.sets[i])) << i;
      }
    }
  }
}

// The ferrite job with its save, with command k refused, and with the line
// dead from command k on, for every k of a clean run: the calibration set is
// as it was or as the clean run left it, never with cleared offsets; the
// other sets are untouched; when the save did not happen the screen says so;
// the active configuration never silently measures without offsets.
TEST_F(CalibrationDialog, SweepRefusedAndSilentCommandsNeverLoseTheCalibrationSet) {
  const Outcome clean = RunDialogue({});
  ASSERT_NE(clean.out.find("\rThe calibration set now holds the new quotient factors"), std::string::npos) << clean.out;
  const std::string calBefore = ConfigBytes(before_.sets[SYS_CFG_CAL]);
  const std::string calClean = ConfigBytes(clean.state.sets[SYS_CFG_CAL]);
  for (int silent = 0; silent < 2; ++silent) {
    for (size_t k = 1; k <= clean.commands; ++k) {
      SCOPED_TRACE(testing::Message() << (silent ? "silent from command " : "command ") << k << " refused");
      sim_->SetState(before_);
      if (silent) {
        TAVPROTOCOL::SetReplyWaitCeiling(kSilentWaitMs);
        sim_->SilentAfter(int(k) - 1);
      } else {
        sim_->RefuseCommand(int(k), kRefused);
      }
      const Outcome o = RunDialogue({});
      const std::string cal = ConfigBytes(o.state.sets[SYS_CFG_CAL]);
      EXPECT_TRUE(cal == calBefore || cal == calClean) << o.out;
      ASSERT_TRUE(o.state.sets[SYS_CFG_CAL].has_value());
      EXPECT_FALSE(AllZero(o.state.sets[SYS_CFG_CAL]->offs)) << o.out;
      ExpectUntouched(o.state, {SYS_CFG_CAL, SYS_CFG_TMP});
      if (cal != calClean) {
        EXPECT_TRUE(o.out.find("ERROR: ") != std::string::npos ||
                    o.out.find("measures without offset correction") != std::string::npos)
            << o.out;
      }
      if (AllZero(o.state.active.offs)) {
        EXPECT_NE(o.out.find("without offset correction"), std::string::npos) << o.out;
      }
    }
  }
}

} // namespace
} // namespace tav
