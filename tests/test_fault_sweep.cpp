// Every multi-step job that saves or rewrites the instrument's configuration
// sets, run once per command k it sends: with command k refused (answered,
// not carried out), with the line silent from command k on, and with the
// disk refusing every write. After every run:
//   - every set the instrument had (and its identity) is unchanged in the
//     instrument, or complete in a file whose name the screen printed;
//   - the TAC record is as before or as the job sets it;
//   - whenever the instrument or the files differ from what a clean run
//     leaves, the job's result is not 0 and the screen says so ("ERR");
//   - the run ends within its time-outs.
// The library's reply waits and the updater's pauses are shortened (a silent
// line costs one short time-out, not two seconds); keys
// come from a pipe on standard input. Each (job, fault, shard) is one test,
// so that ctest runs them side by side.
#include <gtest/gtest.h>


#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "instrument/tav.h"
#include "key_pipe.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/tavprotocol.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "updater/cfg_transfer.h"
#include "updater/firmware_update.h"
#include "updater/updater.h"

namespace fs = std::filesystem;
using tav::test::TempDir;
using tav::test::WorkingFolder;

namespace {

constexpr uint32_t kReplyWaitMs = 50; // every reply wait of the library in a run with a fault
constexpr uint32_t kPauseMs = 5;       // every pause (re-powering, searching, Enter)
constexpr uint8_t kRefused = 255;
constexpr double kLongestRunSeconds = 30; // a run that takes longer hangs somewhere
constexpr int kShards = 4;
constexpr uint8_t kSets = 0xFF & ~(1u << SYS_CFG_TMP);
const char kFolder[] = "K2-000-7087";
const char kImage[] = "TavFW_ti.VOVIZ-distro.img";
const char kKeys[] = "n\nX";

// Distinct in every field a set file carries, from each other and from the
// emulator's defaults; few digits, so that a file holds them exactly.
tavsim::Config DistinctSet(uint8_t id, int variant) {
  tavsim::Config c;
  std::snprintf(c.basic.cfgname, sizeof c.basic.cfgname, "V%d-SET-%u", variant, unsigned(id));
  c.basic.bpfiltersz = uint16_t(10 + id + 20 * variant);
  c.oper.smoothfact = uint16_t(100 + id + 20 * variant);
  c.hw.fs = 192000 - 1000 * id - 500 * variant;
  c.rx = {uint16_t(40 + id + 10 * variant), 99, 299};
  c.tx = {uint16_t(40 + id + 10 * variant), 199};
  c.quot = {{1.0f + 0.125f * float(id), -0.25f * float(variant)}, {1.5f, 0.5f}, {0.75f, 0.25f}};
  c.offs = {{0.0625f * float(id + 1), 0.0f}, {0.125f, -0.25f}, {-0.5f, 0.0625f * float(variant)}};
  return c;
}

void Distinct(tavsim::State& s, int variant) {
  for (uint8_t id = 0; id < 8; ++id)
    if (kSets & (1u << id)) s.sets[id] = DistinctSet(id, variant);
  s.active = DistinctSet(SYS_CFG_BOOT, variant);
  s.tac = TACPar{-7, 3, 500, 64000, 0.75f, 3.25f, 0};
  std::snprintf(s.anc.serialNo, sizeof s.anc.serialNo, "SN-%d-4711", variant);
  std::snprintf(s.anc.devname, sizeof s.anc.devname, "DEV%d", variant);
  s.coreInfo = s.anc;
  s.fwVersion = "VOVIZ.220725";
}

template <class T> bool Same(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameSet(const std::optional<tavsim::Config>& a, const std::optional<tavsim::Config>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return Same(a->basic, b->basic) && Same(a->oper, b->oper) && Same(a->hw, b->hw) && a->freqbase == b->freqbase &&
         a->rx == b->rx && a->tx == b->tx && a->quot.size() == b->quot.size() &&
         std::memcmp(a->quot.data(), b->quot.data(), a->quot.size() * sizeof(IQPair)) == 0 &&
         a->offs.size() == b->offs.size() &&
         std::memcmp(a->offs.data(), b->offs.data(), a->offs.size() * sizeof(IQPair)) == 0;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Files of a download in a folder by what follows the run number ("def.txt",
// "ancinfo.txt"): name and content.
struct SavedFile {
  std::string path;
  std::string text;
};
// The saved run the restore job reads (an input, not a job's output).
constexpr int kSavedRun = 4711;
const char kSavedRunPrefix[] = "004711-";

std::map<std::string, SavedFile> SavedFiles(const fs::path& dir) {
  std::map<std::string, SavedFile> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.size() < 8 || name[6] != '-' || name.rfind(kSavedRunPrefix, 0) == 0) continue;
    files[name.substr(7)] = {e.path().string(), Read(e.path())};
  }
  return files;
}

const char* Suffix(uint8_t set) {
  static const char* const kSuffix[8] = {"def.txt", "cal.txt", "alt.txt", "fact.txt",
                                         "fact1.txt", "fact2.txt", "calfac.txt", ""};
  static const uint8_t kIds[8] = {SYS_CFG_BOOT, SYS_CFG_CAL, SYS_CFG_ALT, SYS_CFG_FACT0,
                                  SYS_CFG_FACT1, SYS_CFG_FACT2, SYS_CFG_CALFAC, SYS_CFG_TMP};
  for (int i = 0; i < 8; ++i)
    if (kIds[i] == set) return kSuffix[i];
  return "";
}

// What one run left behind.
struct Outcome {
  int result = 0;
  size_t commands = 0;
  std::string screen;
  tavsim::State state;
  std::map<std::string, SavedFile> files;
  double seconds = 0;
};

enum class Fault { None, Refuse, Silent, Disk };

struct Job {
  const char* name;
  const char* keys; // queued before each run (Keys)
  // The job on a connected instrument; base is the folder for set files.
  std::function<int(ITAV& tav, const std::string& base)> run;
};

// Keys for the prompts the jobs may show, queued before each run: by
// default "n" to a question, Enter after re-powering, X to stop a sensor
// search. What a run leaves unread is dropped before the next.
class Keys {
public:
  Keys() { EXPECT_GE(tav::test::KeyPipe(), 0); }
  void Queue(const std::string& keys) {
    while (tav::platform::ConsoleKeyWaiting()) tav::platform::ConsoleReadChar();
    ASSERT_TRUE(tav::test::SendKeys(keys));
  }
};

class FaultSweep : public ::testing::TestWithParam<std::tuple<int, Fault, int>> {
protected:
  static void SetUpTestSuite() { tav::platform::SetSleepCeiling(kPauseMs); }
  static void TearDownTestSuite() {
    tav::TAVPROTOCOL::SetReplyWaitCeiling(0);
    tav::platform::SetSleepCeiling(0);
  }

  void SetUp() override {
    // The inputs: the factory folder of the L job (another instrument's
    // sets, downloaded from it), the image of the F job, a saved run.
    const Outcome donor = RunOnce(
        [](ITAV& tav, const std::string& base) { return tav::updater::DownloadAllCfgSets(tav, base, 1); },
        Fault::None, 0, /*variant=*/1);
    ASSERT_EQ(donor.result, 0) << donor.screen;
    fs::create_directories(input_.Path() / kFolder);
    for (const auto& [suffix, file] : donor.files) {
      input_.Write(std::string(kFolder) + "/K7087-" + suffix, file.text);
      input_.Write(kSavedRunPrefix + suffix, file.text);
    }
    std::string image(1500, '\x5A');
    image.replace(700, 12, "VOVIZ.240101");
    input_.Write(kImage, image);
  }

  // One run of job against a fresh instrument (variant 0: the one whose sets
  // are at stake) with fault at command k.
  Outcome RunOnce(const std::function<int(ITAV&, const std::string&)>& job, Fault fault, int k, int variant = 0,
                  const std::string& keys = kKeys) {
    TempDir work;
    for (const auto& e : fs::directory_iterator(input_.Path()))
      fs::copy(e.path(), work.Path() / e.path().filename(), fs::copy_options::recursive);
    const std::string base =
        fault == Fault::Disk ? work.Write("not-a-folder", "") + "/" : work.Path().string() + "/";
    WorkingFolder here(work.Path());

    tavsim::Instrument sim;
    sim.Modify([variant](tavsim::State& s) { Distinct(s, variant); });
    EXPECT_TRUE(sim.Start());
    auto* tav = new tav::TAV();
    EXPECT_EQ(tav->Connect(sim.PortPath().c_str()), 0);
    keys_.Queue(keys);
    sim.ClearCommands();
    // A clean run waits as long as the library asks (a busy machine must not
    // make it fail); in the others a late reply is one more fault.
    tav::TAVPROTOCOL::SetReplyWaitCeiling(fault == Fault::None ? 0 : kReplyWaitMs);
    if (fault == Fault::Refuse) sim.RefuseCommand(k, kRefused);
    if (fault == Fault::Silent) sim.SilentAfter(k - 1);

    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    o.result = job(*tav, base);
    o.screen = testing::internal::GetCapturedStdout();
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.commands = sim.Commands().size();
    tav->DisConnect();
    o.state = sim.GetState();
    sim.Stop();
    o.files = SavedFiles(work.Path());
    return o;
  }

  // What the runs must all hold; before is the instrument as it started,
  // clean the outcome of the run without a fault.
  static void Check(const Outcome& o, const tavsim::State& before, const Outcome& clean) {
    auto savedAs = [&](const std::string& suffix) {
      const auto f = o.files.find(suffix);
      const auto c = clean.files.find(suffix);
      return f != o.files.end() && c != clean.files.end() && f->second.text == c->second.text &&
             o.screen.find("Outputs to:" + f->second.path) != std::string::npos;
    };
    for (uint8_t id = 0; id < 8; ++id) {
      if (id == SYS_CFG_TMP || !before.sets[id]) continue;
      EXPECT_TRUE(SameSet(o.state.sets[id], before.sets[id]) || savedAs(Suffix(id)))
          << "set " << int(id) << " neither kept nor saved";
    }
    EXPECT_TRUE(Same(o.state.anc, before.anc) || savedAs("ancinfo.txt")) << "identity neither kept nor saved";
    EXPECT_TRUE(Same(o.state.tac, before.tac) || Same(o.state.tac, clean.state.tac)) << "TAC record overwritten";

    bool asClean = Same(o.state.anc, clean.state.anc) && Same(o.state.coreInfo, clean.state.coreInfo) &&
                   Same(o.state.tac, clean.state.tac) && o.files.size() == clean.files.size();
    for (uint8_t id = 0; id < 8; ++id)
      if (id != SYS_CFG_TMP) asClean = asClean && SameSet(o.state.sets[id], clean.state.sets[id]);
    for (const auto& [suffix, file] : clean.files) {
      const auto f = o.files.find(suffix);
      asClean = asClean && f != o.files.end() && f->second.text == file.text;
    }
    if (!asClean) {
      EXPECT_NE(o.result, 0) << "left undone, reported done";
      EXPECT_TRUE(o.screen.find("ERR") != std::string::npos || o.screen.find("Error") != std::string::npos)
          << "left undone without a word";
    }
    EXPECT_LT(o.seconds, kLongestRunSeconds);
  }

  TempDir input_;
  Keys keys_;
};

// The old-firmware F key on a run state around the connected instrument.
int OldFirmwareKey(ITAV& tav, const std::string& base) {
  tav::updater::RunState run;
  run.instrument = &tav;
  run.baseDir = base;
  run.imageKind = 0;
  run.oldFirmware = true;
  return tav::updater::FirmwareKey(run);
}

// The factory upload asks before it changes the instrument (after its copy,
// and after the question a copy with gaps asks): "y" goes on in a run whose
// copy is complete; where the copy has gaps, "y" goes on past that question
// and "n" then stops at the confirmation, before anything is changed.
const Job kJobs[] = {
    {"Download", kKeys,
     [](ITAV& tav, const std::string& base) { return tav::updater::DownloadAllCfgSets(tav, base, 42); }},
    {"FactoryUpload", "yn\nX",
     [](ITAV& tav, const std::string& base) {
       return tav::updater::LoadConfigs(tav, base, kFolder, 7087, tav::updater::kKindK2);
     }},
    {"OldFirmwareUpdate", kKeys, OldFirmwareKey},
    {"SavedRunRestore", kKeys,
     [](ITAV& tav, const std::string& base) { return tav::updater::RestoreConfigs(tav, base, kSavedRun); }},
};

TEST_P(FaultSweep, EverySetIsKeptOrSavedAndNothingUndoneIsReportedDone) {
  const auto [jobIndex, fault, shard] = GetParam();
  const Job& job = kJobs[jobIndex];
  const Outcome clean = RunOnce(job.run, Fault::None, 0, 0, job.keys);
  tavsim::Instrument reference;
  reference.Modify([](tavsim::State& s) { Distinct(s, 0); });
  const tavsim::State before = reference.GetState();
  ASSERT_EQ(clean.result, 0) << clean.screen;
  ASSERT_GT(clean.commands, 10u);
  {
    SCOPED_TRACE("clean run");
    Check(clean, before, clean);
  }
  if (fault == Fault::Disk) {
    const Outcome o = RunOnce(job.run, fault, 0, 0, job.keys);
    EXPECT_NE(o.result, 0) << o.screen;
    Check(o, before, clean);
    return;
  }
  for (size_t k = size_t(shard) + 1; k <= clean.commands; k += kShards) {
    SCOPED_TRACE(std::string(job.name) + (fault == Fault::Refuse ? ": command " : ": silent from command ") +
                 std::to_string(k) + " of " + std::to_string(clean.commands));
    const Outcome o = RunOnce(job.run, fault, int(k), 0, job.keys);
    Check(o, before, clean);
    if (HasFailure()) {
      ADD_FAILURE() << "screen of the failing run:\n" << o.screen;
      break;
    }
  }
}

std::string Name(const testing::TestParamInfo<FaultSweep::ParamType>& info) {
  const auto [job, fault, shard] = info.param;
  static const char* const kFault[] = {"None", "Refused", "Silent", "DiskRefuses"};
  return std::string(kJobs[job].name) + kFault[int(fault)] + (fault == Fault::Disk ? "" : "Shard" + std::to_string(shard));
}

// Every job: refused and silent in kShards shards each, the disk refusing once.
std::vector<FaultSweep::ParamType> Runs() {
  std::vector<FaultSweep::ParamType> runs;
  for (int job = 0; job < int(std::size(kJobs)); ++job) {
    for (Fault fault : {Fault::Refuse, Fault::Silent})
      for (int shard = 0; shard < kShards; ++shard) runs.emplace_back(job, fault, shard);
    runs.emplace_back(job, Fault::Disk, 0);
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultSweep, testing::ValuesIn(Runs()), Name);

} // namespace
