// Configuration sets between the instrument and files: the updater's download
// and upload flows on the real library and the emulated instrument, called
// directly, and the L key through the real updater program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim_config.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "updater/cfg_transfer.h"
#include "updater/updater.h"
#include "updater_process.h"
#include "wctav_library.h"

namespace fs = std::filesystem;
using tav::test::ReadBytes;
using tav::test::ConfigBytes;
using tav::test::TempDir;
using tav::test::UpdaterProcess;
using tav::test::WcTAV32Library;
using namespace tav::updater;

namespace {

// The single time limit given to every process wait and output wait in these tests.
constexpr uint32_t kLong = 30000; // generous: a loaded machine may be slow
// Every bit of the byte is set, so all eight sets, ids 0 to 7, exist; Connect fills each of them.
constexpr uint8_t kAllSets = 0xFF;

// Builds a set mask with bit s for set id s, for example {0, 1, 3} gives 1 | 2 | 8 = 0x0B. Ids
// must be below 8 to land in the byte; higher bits are lost by the cast.
uint8_t Mask(std::initializer_list<uint8_t> sets) {
  uint8_t mask = 0;
  for (uint8_t s : sets) mask |= uint8_t(1u << s);
  return mask;
}

// Zero-fills the whole field first and copies at most N-1 characters, so the field always ends in
// a zero byte. Longer text is cut: "SET-1234567" into char[8] leaves "SET-123".
template <size_t N> void SetText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

// Counts matches that do not overlap, because each search resumes after the end of the last match;
// "aaa" holds "aa" once.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A configuration that differs from set to set in every field a file carries.
// Values have few digits (corrections are written with five), so that the
// file's text holds them exactly.
tavsim::Config DistinctConfig(uint8_t id) {
  // Indexed by id, so DistinctConfig takes ids 0 to 9; 9 is used only for the active
  // configuration.
  static const float kSmall[] = {0.0f, 0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f};
  tavsim::Config c;
  SetText(c.basic.cfgname, "SET-" + std::to_string(id));
  // Every numeric field is offset by the id, so no two sets compare equal byte for byte.
  c.basic.bpfiltersz = uint16_t(10 + id);
  c.oper.txical = 1.25e-4f * float(id + 1);
  c.oper.smoothfact = uint16_t(100 + id);
  // The sample rate falls by 1000 per set, for example 189000 for id 3.
  c.hw.fs = 192000 - 1000 * id;
  c.hw.Volt = 12.5f + float(id);
  // Only the alt set gets a different frequency base.
  c.freqbase = id == SYS_CFG_ALT ? 25 : 30;
  // Switch modes alternate with the parity of the id.
  c.rxSwmode = c.txSwmode = id % 2;
  // Three Rx entries per set; tests rely on a calibration table of this length being 3.
  c.rx = {uint16_t(33 + id), 99, 299};
  // Only the first extra factory set gets a Tx table that differs from Rx, and it is shorter.
  c.tx = id == SYS_CFG_FACT1 ? std::vector<uint16_t>{33, 199} : c.rx;
  // The first gain grows by 0.125 per id, for example 1.25 for id 2.
  c.quot = {{1.0f + 0.125f * float(id), -0.001f}, {1.002f, 0.5f * float(id)}, {0.998f, 0.002f}};
  c.offs = {{kSmall[id], 0.0f}, {0.01f, -0.02f}, {-0.015f, 0.005f}};
  return c;
}


// Names of the files in a folder, sorted.
std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  // Lists only the folder's own entries, with no recursion, and keeps just the file names.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorting makes comparisons with the sorted expected lists independent of directory order.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsCommand(const std::vector<uint8_t>& c, uint8_t type, int sub = -1, int extra = -1) {
  // A frame shorter than 8 bytes never matches. Byte 3 is compared with the type, byte 4 with the
  // sub-code and byte 5 with the extra code; a negative sub or extra matches any value.
  return c.size() >= 8 && c[3] == type && (sub < 0 || c[4] == sub) && (extra < 0 || c[5] == extra);
}

size_t CountCommands(tavsim::Instrument& sim, uint8_t type, int sub = -1, int extra = -1) {
  // Counts over the instrument's record of received commands, so a test calls ClearCommands first
  // when only later commands matter.
  const auto commands = sim.Commands();
  return size_t(std::count_if(commands.begin(), commands.end(),
                              [&](const auto& c) { return IsCommand(c, type, sub, extra); }));
}

// The instrument falls silent right after it answered the n-th command of
// this type (and sub-code), as if its cable were pulled there.
void SilentAfterNth(tavsim::Instrument& sim, uint8_t type, int sub, int n) {
  // The counter sits in a shared_ptr, so every copy of the filter shares one count and it lives as
  // long as the filter does.
  auto seen = std::make_shared<std::atomic<int>>(0);
  sim.SetReplyFilter([&sim, type, sub, n, seen](const std::vector<uint8_t>& command, std::vector<uint8_t>&) {
    // Only the n-th matching command triggers silence; its own reply still goes out, and
    // SilentAfter(0) withholds every later answer.
    if (IsCommand(command, type, sub) && ++*seen == n) sim.SilentAfter(0);
    // Returning true lets each reply through unchanged.
    return true;
  });
}

// A set file as a person would write it: name, frequencies in Hz, one
// correction value for every column.
std::string SetFileText(const std::string& cfgname, const std::string& hz = "990, 2970",
                        const std::string& corr = "1.5, 0.25", const std::string& quotQd = "1.5, 0.25") {
  // corr fills quocient_ip and both offset rows, while quotQd fills quocient_qd alone, so a case
  // can give the rows different column counts.
  return "[SYSINFO]\nhw : VOVIZ3\nserialNo : FROM-FILE\n\n[OPERATION]\ncfgname : " + cfgname +
         "\n\n[FREQS]\nfreqbase : 30\nrxtxfreqs : " + hz + "\nquocient_ip : " + corr + "\nquocient_qd : " + quotQd +
         "\noffset_ip : " + corr + "\noffset_qd : " + corr + "\n";
}

// --- Direct calls ----------------------------------------------------------------

// An emulated instrument and the library connected to it; the connection
// ends before the instrument does.
struct Rig {
  // Optional: a Rig for the tavsim program leaves it empty because the instrument runs in another
  // process.
  std::unique_ptr<tavsim::Instrument> sim;
  ITAV* tav = nullptr;
  // Kept only so the destructor can give the handle back to the library that made it.
  const WcTAV32Library* lib = nullptr;
  // The destructor body runs before the members are destroyed, so the handle is gone before the
  // emulated instrument stops.
  ~Rig() {
    // A null handle means none was created or a test already destroyed it.
    if (tav != nullptr) lib->Destroy(tav);
  }
};

class CfgTransfer : public ::testing::Test {
protected:
  // Every test needs the loaded library; on failure the path and the loader's error are printed.
  void SetUp() override { ASSERT_TRUE(lib_.Ok()) << lib_.Path() << ": " << WcTAV32Library::Error(); }

  // The instrument has the sets of the mask, each distinct.
  std::unique_ptr<Rig> Connect(uint8_t sets = kAllSets) {
    // The rig is heap-held so its address stays fixed while tests keep references to its parts.
    auto rig = std::make_unique<Rig>();
    tavsim::Instrument::Options options;
    options.sets = sets;
    rig->sim = std::make_unique<tavsim::Instrument>(options);
    // Sets outside the mask keep whatever the Options gave them; sets inside get distinct
    // contents.
    rig->sim->Modify([sets](tavsim::State& s) {
      for (uint8_t id = 0; id < 8; ++id)
        if (sets & (1u << id)) s.sets[id] = DistinctConfig(id);
      // Id 9 makes the active configuration differ from every stored set, so a test can tell
      // whether it was restored or replaced by one of them.
      s.active = DistinctConfig(9);
      SetText(s.anc.serialNo, "K2-000-042");
      SetText(s.anc.devname, "K042");
    });
    // EXPECT rather than ASSERT because ASSERT cannot return a value from this helper; a failure
    // is still reported and the test goes on.
    EXPECT_TRUE(rig->sim->Start());
    rig->lib = &lib_;
    // Create prints to standard output; the capture swallows it so later captures in the test
    // start empty.
    testing::internal::CaptureStdout();
    rig->tav = lib_.Create();
    testing::internal::GetCapturedStdout();
    // 0 is success for Connect.
    EXPECT_EQ(rig->tav->Connect(rig->sim->PortPath().c_str()), 0);
    return rig;
  }

  // Runs f with standard output captured into out.
  template <class F> auto Captured(std::string& out, F&& f) {
    // out is overwritten, not appended to, and f's result is passed back unchanged.
    testing::internal::CaptureStdout();
    auto r = f();
    out = testing::internal::GetCapturedStdout();
    return r;
  }

  // The functions under test take the folder as a string ending in a slash; expected messages are
  // built from this form.
  std::string Base() const { return dir_.Path().string() + "/"; }

  // The set file as the library reads it; false when it does not read cleanly.
  bool ReadSetFile(ITAV& tav, const std::string& name, CfgRecord& cfg, CalRecord& cal) {
    // The identity part of the file is read but not checked here.
    AncillaryPar anc{};
    std::string out;
    // Only a result of 0 counts as a clean read; the library's console output is dropped.
    return Captured(out, [&] { return tav.CfgFileRead(dir_.File(name).c_str(), &anc, &cfg, &cal); }) == 0;
  }

  WcTAV32Library lib_{TAV_BIN_DIR};
  TempDir dir_;
};

TEST_F(CfgTransfer, DownloadWritesOneFilePerAvailableSetAndKeepsTheActiveConfiguration) {
  // Sets 5 and 6 are left out, so they should give warnings and no files.
  auto rig = Connect(Mask({0, 1, 2, 3, 7})); // no factory sets 1 and 2
  ITAV& tav = *rig->tav;
  const tavsim::State before = rig->sim->GetState();
  std::string out;
  // Run number 42 is written as the six-digit prefix "000042-" in every file name.
  EXPECT_EQ(Captured(out, [&] { return DownloadAllCfgSets(tav, Base(), 42); }), 0) << out;

  EXPECT_EQ(Files(dir_.Path()), (std::vector<std::string>{"000042-alt.txt", "000042-cal.txt", "000042-calfac.txt",
                                                          "000042-def.txt", "000042-fact.txt"}));
  // Maps each expected file to the set whose contents it must hold.
  struct File {
    const char* name;
    uint8_t set;
  } files[] = {{"000042-def.txt", SYS_CFG_BOOT}, {"000042-cal.txt", SYS_CFG_CAL},   {"000042-alt.txt", SYS_CFG_ALT},
               {"000042-fact.txt", SYS_CFG_FACT0}, {"000042-calfac.txt", SYS_CFG_CALFAC}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    CfgRecord cfg{};
    CalRecord cal{};
    ASSERT_TRUE(ReadSetFile(tav, f.name, cfg, cal));
    EXPECT_STREQ(cfg.basic.cfgname, before.sets[f.set]->basic.cfgname);
    EXPECT_EQ(cfg.rx.freqs[0], before.sets[f.set]->rx[0]);
    // The calibration part comes from the calibration set in every file, whichever set the file is
    // for.
    EXPECT_EQ(cal.freqs.count, before.sets[SYS_CFG_CAL]->rx.size()); // the calibration set, in every file
    EXPECT_EQ(cal.freqs.freqs[0], before.sets[SYS_CFG_CAL]->rx[0]);
    // Each file is announced once with its full path.
    EXPECT_NE(out.find("Outputs to:" + dir_.File(f.name) + "      \n"), std::string::npos) << out;
  }
  // Missing extra factory sets are warnings and do not add to the error count.
  EXPECT_NE(out.find(" WARN#102: DownloadAllCfgSets.CfgRecall(fac1)  \n"), std::string::npos) << out;
  EXPECT_NE(out.find(" WARN#102: DownloadAllCfgSets.CfgRecall(fac2)  \n"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERR#"), std::string::npos) << out;
  EXPECT_NE(out.find("TACinfo"), std::string::npos) << out;
  EXPECT_NE(out.find("DONE DownloadAllCfgSets errors:0\n"), std::string::npos) << out;

  const tavsim::State after = rig->sim->GetState();
  // The active configuration is parked before the sets are recalled and must come back unchanged.
  EXPECT_EQ(ConfigBytes(after.active), ConfigBytes(before.active)) << "the active configuration came back from the parking set";
  for (uint8_t id : {0, 1, 2, 3, 7}) EXPECT_EQ(ConfigBytes(*after.sets[id]), ConfigBytes(*before.sets[id])) << int(id);
}

TEST_F(CfgTransfer, DownloadCountsWhatItCouldNotSave) {
  const std::string alt = "000042-alt.txt";
  // One download per case, with the expected error count, files and output lines.
  struct Case {
    const char* what;
    uint8_t sets;
    // Names that are already taken before the download; they must keep their content.
    std::vector<std::string> taken; // files there before (content "keep")
    int errors;
    std::vector<std::string> written;
    std::vector<std::string> lines;
  } cases[] = {
      {"no fact and calfac sets: shown, not counted", Mask({0, 1, 3}), {}, 0,
       {"000042-alt.txt", "000042-cal.txt", "000042-def.txt"},
       {" ERR#102: DownloadAllCfgSets.CfgRecall(fact)  ", " ERR#102: DownloadAllCfgSets.CfgRecall(calfac)  "}},
      {"no alt set", Mask({0, 1, 2}), {}, 1, {"000042-cal.txt", "000042-def.txt", "000042-fact.txt"},
       {" ERR#102: DownloadAllCfgSets.CfgRecall(alt)  ", "DONE DownloadAllCfgSets errors:1\n"}},
      {"no calibration set: empty calibration parts", Mask({0, 2, 3}), {}, 2,
       {"000042-alt.txt", "000042-def.txt", "000042-fact.txt"},
       {" ERR#102: GetCfgCal.CfgRecall(Cal)  ", " ERR#102: Calibration cfg not available GetCfgCal()  ",
        " ERR#102: DownloadAllCfgSets.CfgRecall(cal)  "}},
      {"no boot set: the active configuration is not written as def", Mask({1, 2, 3}), {}, 1,
       {"000042-alt.txt", "000042-cal.txt", "000042-fact.txt"}, {" ERR#102: DownloadAllCfgSets.GetCfgCal  "}},
      {"a name already taken", Mask({0, 1, 2, 3}), {alt}, 1,
       {"000042-alt.txt", "000042-cal.txt", "000042-def.txt", "000042-fact.txt"},
       {"ERROR: " + Base() + alt + " exists already: not overwritten\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the folder so files from the previous case cannot count as written.
    for (const auto& name : Files(dir_.Path())) fs::remove(dir_.Path() / name);
    for (const auto& name : c.taken) dir_.Write(name, "keep");
    auto rig = Connect(c.sets);
    ITAV& tav = *rig->tav;
    const tavsim::State before = rig->sim->GetState();
    std::string out;
    // The return value is the number of errors counted, which is not the number of ERR lines: the
    // first case shows two and counts none.
    EXPECT_EQ(Captured(out, [&] { return DownloadAllCfgSets(tav, Base(), 42); }), c.errors) << out;
    EXPECT_EQ(Files(dir_.Path()), c.written);
    for (const auto& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (const auto& name : c.taken) EXPECT_EQ(ReadBytes(dir_.File(name)), "keep");
    for (const auto& name : c.written) {
      // Taken files hold "keep", not a set, so they are not read back.
      if (std::find(c.taken.begin(), c.taken.end(), name) != c.taken.end()) continue;
      CfgRecord cfg{};
      CalRecord cal{};
      EXPECT_TRUE(ReadSetFile(tav, name, cfg, cal)) << name;
      // With the calibration set present, the calibration table has DistinctConfig's three Rx
      // entries; without it, the part is written empty.
      EXPECT_EQ(cal.freqs.count, c.sets & Mask({SYS_CFG_CAL}) ? 3 : 0) << name;
    }
    // In every case, even with sets missing, the active configuration ends as it started.
    EXPECT_EQ(ConfigBytes(rig->sim->GetState().active), ConfigBytes(before.active));
  }
}

TEST_F(CfgTransfer, ReadErrorsOfBothSignsNeverAddUpToSuccess) {
  auto rig = Connect();
  // The operation parameters get no answer (-1); the Rx table comes short by
  // one entry (1).
  rig->sim->SetReplyFilter([](const std::vector<uint8_t>& command, std::vector<uint8_t>& reply) {
    // Keeps the top three bits of byte 11 and sets the low five to 2. The test expects a result of
    // 1 from GetFreqsRx and calls the table short by one entry, so 2 is read as the count against
    // DistinctConfig's 3.
    if (IsCommand(command, tavsim::kGFREQ, TAV_FREQ_RX)) reply[11] = uint8_t((reply[11] & 0xE0) | 2);
    // Returning false withholds the reply to the operation-parameter read, which gives -1.
    return !IsCommand(command, tavsim::kGOPER);
  });
  CfgRecord cfg{};
  std::string out;
  // A plain sum of -1 and 1 would be 0 and look like success; the result must stay non-zero.
  EXPECT_NE(Captured(out, [&] { return GetCfgActive(*rig->tav, cfg); }), 0) << out;
  EXPECT_NE(out.find(" ERR#-1: GetCfgActive.GetOperPar  "), std::string::npos) << out;
  EXPECT_NE(out.find(" ERR#1: GetCfgActive.GetFreqsRx  "), std::string::npos) << out;
}

TEST_F(CfgTransfer, DownloadWithoutParkingSetSavesTheSetsAndLeavesTheBootSetActive) {
  auto rig = Connect();
  rig->sim->SetReplyFilter([](const std::vector<uint8_t>& command, std::vector<uint8_t>& reply) {
    // Every attempt to save into the parking set is answered with a bad-argument status.
    if (IsCommand(command, tavsim::kCFG, tavsim::kSAVCFG, SYS_CFG_TMP)) reply[5] = tavsim::kStatusBadArgument;
    return true;
  });
  const tavsim::State before = rig->sim->GetState();
  std::string out;
  // Not parked (1); the calibration data is not read either, since reading it
  // needs the parking set too (1).
  EXPECT_EQ(Captured(out, [&] { return DownloadAllCfgSets(*rig->tav, Base(), 42); }), 2) << out;
  EXPECT_NE(out.find("ERROR: the active configuration cannot be parked in set 4: the boot set stays active\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" ERR#101: GetCfgCal.CfgSave(TMP)  "), std::string::npos) << out;
  // Nothing was parked, so nothing may be recalled from the parking set.
  EXPECT_EQ(CountCommands(*rig->sim, tavsim::kCFG, tavsim::kRECCFG, SYS_CFG_TMP), 0u);
  // All eight sets exist; seven files come out, one for each set but the parking set.
  EXPECT_EQ(Files(dir_.Path()).size(), 7u);
  // The boot set's recall is never undone, because there is no parked copy to bring back.
  EXPECT_EQ(ConfigBytes(rig->sim->GetState().active), ConfigBytes(*before.sets[SYS_CFG_BOOT]));
}

TEST_F(CfgTransfer, DownloadThenUploadRestoresEverySetByteForByte) {
  auto from = Connect();
  const tavsim::State original = from->sim->GetState();
  std::string out;
  // ASSERT because the upload below needs the files; run 7 gives the prefix "000007-".
  ASSERT_EQ(Captured(out, [&] { return DownloadAllCfgSets(*from->tav, Base(), 7); }), 0) << out;

  // The target starts with the factory sets only and the default identity, so whatever matches
  // afterwards came from the files.
  auto to = Connect(tavsim::kFactorySets);
  to->sim->Modify([](tavsim::State& s) { s.anc = tavsim::DefaultAncillary(); });
  // No kind and no identity are given, so identity and sets come only from the files.
  EXPECT_EQ(Captured(out, [&] { return UploadCfgFiles(*to->tav, "000007-", Base(), 7, kKindNone, nullptr); }), 0)
      << out;
  EXPECT_EQ(out.find("not available"), std::string::npos) << out;

  const tavsim::State restored = to->sim->GetState();
  // Every id but the parking set, which has no file.
  for (uint8_t id : {0, 1, 2, 3, 5, 6, 7}) {
    SCOPED_TRACE(int(id));
    ASSERT_TRUE(restored.sets[id].has_value());
    EXPECT_STREQ(restored.sets[id]->basic.cfgname, original.sets[id]->basic.cfgname);
    EXPECT_EQ(ConfigBytes(*restored.sets[id]), ConfigBytes(*original.sets[id]));
  }
  // An upload leaves the boot set active, not the active configuration that was downloaded.
  EXPECT_EQ(ConfigBytes(restored.active), ConfigBytes(*original.sets[SYS_CFG_BOOT])) << "the boot set is active after an upload";
  EXPECT_EQ(std::string(restored.anc.serialNo), "K2-000-042");
  // The identity is compared as raw bytes, padding included.
  EXPECT_EQ(std::memcmp(&restored.anc, &original.anc, sizeof original.anc), 0);
}

// A saved run written back later (the L key with a run number): into an
// instrument whose sets are gone, only that run's files, the TAC record left
// alone; the sets it has now are saved first.
TEST_F(CfgTransfer, SavedRunIsRestoredSetBySetLater) {
  auto rig = Connect();
  const tavsim::State original = rig->sim->GetState();
  std::string out;
  ASSERT_EQ(Captured(out, [&] { return DownloadAllCfgSets(*rig->tav, Base(), 4711); }), 0) << out;
  // This file sits in the base folder where factory uploads look for a fall-back; a restore must
  // not use it.
  dir_.Write("calfac.txt", SetFileText("ANOTHER")); // a fall-back of factory uploads, never of a restore
  // TAC values that differ from any default, so a restore that rewrote TAC would show.
  const TACPar tac{-3, 2, 700, 50000, 0.25f, 4.5f, 0};
  rig->sim->Modify([&](tavsim::State& s) {
    // Only the boot set survives, so the restore has sets to recreate.
    s.KeepSets(Mask({SYS_CFG_BOOT}));
    s.tac = tac;
  });

  EXPECT_EQ(Captured(out, [&] { return RestoreConfigs(*rig->tav, Base(), 4711); }), 0) << out;
  // The sets the instrument has now are saved before anything is written back.
  EXPECT_NE(out.find("Settings saved: " + Base()), std::string::npos) << out;
  EXPECT_NE(out.find("All saved sets restored from " + Base() + "004711-*"), std::string::npos) << out;
  const tavsim::State restored = rig->sim->GetState();
  for (uint8_t id : {0, 1, 2, 3, 5, 6, 7}) {
    SCOPED_TRACE(int(id));
    ASSERT_TRUE(restored.sets[id].has_value());
    EXPECT_EQ(ConfigBytes(*restored.sets[id]), ConfigBytes(*original.sets[id]));
  }
  EXPECT_EQ(std::memcmp(&restored.tac, &tac, sizeof tac), 0);

  // A run that was never saved changes nothing.
  rig->sim->ClearCommands();
  // No file with prefix "004712-" exists, so the result is 1 and the instrument is not touched.
  EXPECT_EQ(Captured(out, [&] { return RestoreConfigs(*rig->tav, Base(), 4712); }), 1);
  EXPECT_NE(out.find("ERROR: no saved settings " + Base() + "004712-* found: nothing restored"), std::string::npos)
      << out;
  EXPECT_TRUE(rig->sim->Commands().empty());
}

TEST(SavedRun, OnlySixDigitsAndAnOptionalDashNameARun) {
  const struct {
    const char* name;
    // Meaning of -1 in the table below.
    int run; // -1: not a run
  } cases[] = {{"004711", 4711}, {"004711-", 4711}, {"000000", 0}, {"04711", -1},   {"0047110", -1},
               {"004711--", -1}, {"K2-000-7087", -1}, {"00471a", -1}, {"", -1},    {"-04711", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int run = -1;
    // The result says whether the name is a run; the number is checked only for runs.
    EXPECT_EQ(SavedRunNumber(c.name, run), c.run >= 0);
    if (c.run >= 0) {
      EXPECT_EQ(run, c.run);
    }
  }
}

TEST_F(CfgTransfer, DownloadStopsAtOnceWhenTheInstrumentFallsSilent) {
  auto rig = Connect();
  // Cleared so the count below holds only the download's commands.
  rig->sim->ClearCommands();
  // Park, calibration data (6), boot recall, def (7 reads, identity), cal
  // (recall, 7 reads, identity), then alt's recall and four of its reads.
  rig->sim->SilentAfter(30);
  std::string out;
  // Two counted errors: the unanswered alt read and the stop itself.
  EXPECT_EQ(Captured(out, [&] { return DownloadAllCfgSets(*rig->tav, Base(), 42); }), 2) << out;
  EXPECT_NE(out.find(" CFG not available GetCfgActive(SYS_CFG_ALT)  "), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: TAV does not answer: download stopped after 2 files\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DONE DownloadAllCfgSets errors:2\n"), std::string::npos) << out;
  // The unanswered command and one echo, nothing more.
  const auto commands = rig->sim->Commands();
  // 30 answered commands, the unanswered 31st and one echo make 32.
  ASSERT_EQ(commands.size(), 32u);
  EXPECT_TRUE(IsCommand(commands.back(), tavsim::kEECHO));
  // Only the files finished before the silence are written, and both still read cleanly.
  EXPECT_EQ(Files(dir_.Path()), (std::vector<std::string>{"000042-cal.txt", "000042-def.txt"}));
  for (const char* name : {"000042-cal.txt", "000042-def.txt"}) {
    CfgRecord cfg{};
    CalRecord cal{};
    EXPECT_TRUE(ReadSetFile(*rig->tav, name, cfg, cal)) << name;
  }
}

TEST_F(CfgTransfer, UploadChangesASetOnlyAfterItsFileWasReadAndAccepted) {
  std::string many;
  // Builds "30, 60, ..., 630", 21 frequencies in one line.
  for (int i = 1; i <= 21; ++i) many += (i > 1 ? ", " : "") + std::to_string(30 * i);
  struct Case {
    const char* what;
    // Builds the case's file in the temporary folder and returns its path, whether or not a file
    // exists there.
    std::function<std::string(TempDir&)> make; // returns the path
    // A type of 0 leaves every command answered normally.
    uint8_t refusedType;                       // the instrument refuses this command (0: none)
    // printf format with one %s for the path.
    const char* line;
  } cases[] = {
      {"missing", [](TempDir& d) { return d.File("missing.txt"); }, 0, " File: %s not available!\n"},
      {"empty", [](TempDir& d) { return d.Write("empty.txt", ""); }, 0, " File: %s not available!\n"},
      {"binary", [](TempDir& d) { return d.Write("binary.txt", std::string("\0\xff[\x01]\n=\x80", 8)); }, 0,
       " File: %s not available!\n"},
      {"21 frequencies", [&](TempDir& d) { return d.Write("many.txt", SetFileText("BAD", many)); }, 0,
       " File: %s not available!\n"},
      {"correction columns differ",
       [](TempDir& d) { return d.Write("mismatch.txt", SetFileText("BAD", "990, 2970", "1, 2", "1, 2, 3")); }, 0,
       " File: %s not available!\n"},
      {"a folder", [](TempDir& d) { fs::create_directories(d.Path() / "folder.txt"); return d.File("folder.txt"); },
       0, " File: %s not available!\n"},
      {"tables refused", [](TempDir& d) { return d.Write("good.txt", SetFileText("GOOD")); }, tavsim::kSCORR,
       "ERROR: %s not accepted: set 3 left as it was\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rig = Connect();
    ITAV& tav = *rig->tav;
    tavsim::Instrument* sim = rig->sim.get();
    // Every command of this type now gets a page-refused status.
    if (c.refusedType != 0) sim->ForceStatus(c.refusedType, tavsim::kStatusPageRefused);
    const std::string path = c.make(dir_);
    const tavsim::State before = sim->GetState();
    // Cleared after the file was made, so only the upload's commands are counted.
    sim->ClearCommands();
    std::string out;
    // Uploads into the alt set as model kind K2; every case must fail.
    EXPECT_NE(Captured(out, [&] { return UploadCfgFile(tav, path, SYS_CFG_ALT, 42, kKindK2); }), 0) << out;
    char line[512];
    // Each format holds exactly one %s, filled with the case's path.
    std::snprintf(line, sizeof line, c.line, path.c_str());
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // No configuration command at all: a set is neither deleted nor saved before the file is
    // accepted.
    EXPECT_EQ(CountCommands(*sim, tavsim::kCFG), 0u) << "no set deleted or saved";
    EXPECT_EQ(ConfigBytes(*sim->GetState().sets[SYS_CFG_ALT]), ConfigBytes(*before.sets[SYS_CFG_ALT]));
  }
}

TEST_F(CfgTransfer, UploadStopsAtOnceWhenTheInstrumentFallsSilentAndSaysWhatIsLeft) {
  struct Case {
    const char* what;
    uint8_t type;
    int sub;
    int nth;
    const char* line;
    // Whether the alt set is expected to be gone afterwards.
    bool altDeleted;
  } cases[] = {
      // The files load calfac, cal, alt, ...: the third set file is alt.
      {"while the alt file is sent", tavsim::kSEMBASE, -1, 3,
       "ERROR: TAV does not answer: upload stopped at %s000042-alt.txt after 2 files; set 3 left as it was\r\n",
       false},
      {"between deleting and saving the alt set", tavsim::kCFG, tavsim::kDELCFG, 2,
       "ERROR: TAV does not answer: upload stopped at %s000042-alt.txt after 2 files; set 3 may be deleted or "
       "incomplete\r\n",
       true},
  };
  {
    auto source = Connect();
    std::string out;
    ASSERT_EQ(Captured(out, [&] { return DownloadAllCfgSets(*source->tav, Base(), 42); }), 0) << out;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The factory sets plus an alt set, so there is an alt set that could be deleted.
    auto rig = Connect(tavsim::kFactorySets | Mask({SYS_CFG_ALT}));
    ITAV& tav = *rig->tav;
    tavsim::Instrument* sim = rig->sim.get();
    // Renamed so sets from the files ("SET-n") can be told from those that were there.
    for (uint8_t id = 0; id < 8; ++id) // other content than the files'
      sim->Modify([id](tavsim::State& s) {
        if (s.sets[id]) SetText(s.sets[id]->basic.cfgname, "OLD");
      });
    const tavsim::State before = sim->GetState();
    SilentAfterNth(*sim, c.type, c.sub, c.nth);
    std::string out;
    // The current identity is passed in; 1 is the count expected once the upload stops.
    EXPECT_EQ(Captured(out, [&] { return UploadCfgFiles(tav, "000042-", Base(), 42, kKindK2, &before.anc); }), 1)
        << out;
    char line[512];
    std::snprintf(line, sizeof line, c.line, Base().c_str());
    EXPECT_NE(out.find(line), std::string::npos) << out;
    const auto commands = sim->Commands();
    ASSERT_GE(commands.size(), 2u);
    // After the unanswered command, only a single echo goes out.
    EXPECT_TRUE(IsCommand(commands.back(), tavsim::kEECHO)) << "one echo after the unanswered command, nothing more";
    const tavsim::State after = sim->GetState();
    // The alt set survives only when silence came before its delete was answered.
    EXPECT_EQ(after.sets[SYS_CFG_ALT].has_value(), !c.altDeleted);
    if (!c.altDeleted) {
      EXPECT_STREQ(after.sets[SYS_CFG_ALT]->basic.cfgname, "OLD");
    }
    EXPECT_STREQ(after.sets[SYS_CFG_BOOT]->basic.cfgname, "OLD") << "later sets untouched";
    // Cal is loaded before alt, so it already holds DistinctConfig(1)'s name from the file.
    EXPECT_STREQ(after.sets[SYS_CFG_CAL]->basic.cfgname, "SET-1") << "earlier sets loaded";
    // Identity and TAC writes come after the sets, so a stop means none are sent.
    EXPECT_EQ(CountCommands(*sim, tavsim::kSTAC), 0u);
    EXPECT_EQ(CountCommands(*sim, tavsim::kCFG, tavsim::kSAVCOREINFO), 0u);
  }
}

TEST_F(CfgTransfer, TacDefaultsByKind) {
  struct Case {
    int kind;
    int result;
    uint16_t autoEnable;
    float height, separation;
  } cases[] = {
      {kKindNone, 0, 0, 1.0f, 1.7f}, {kKindK2, 0, 0, 1.0f, 1.7f},  {kKindP2, 0, 1, 0.5f, 1.7f},
      {kKindKH, 0, 0, 1.0f, 2.05f},  {kKindK3, 2, 0, 0, 0},         {kKindPQ, 0, 1, 0.5f, 0.7f},
  };
  auto rig = Connect();
  ITAV& tav = *rig->tav;
  tavsim::Instrument* sim = rig->sim.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // TAC is reset before each case, so the values checked below come from this call alone.
    sim->Modify([](tavsim::State& s) { s.tac = TACPar{}; });
    sim->ClearCommands();
    std::string out;
    EXPECT_EQ(Captured(out, [&] { return SetTacDefaults(tav, c.kind); }), c.result);
    const TACPar tac = sim->GetState().tac;
    if (c.result != 0) {
      EXPECT_EQ(CountCommands(*sim, tavsim::kSTAC), 0u);
      continue;
    }
    // The mode argument of the last TAC write is recorded by the emulation.
    EXPECT_EQ(sim->GetState().lastTacMode, 1);
    EXPECT_EQ(tac.modelType, 21);
    EXPECT_EQ(tac.autoEnable, c.autoEnable);
    EXPECT_EQ(tac.lowerLimit, 1000);
    EXPECT_EQ(tac.upperLimit, 96000);
    EXPECT_EQ(tac.height, c.height);
    EXPECT_EQ(tac.separation, c.separation);
    EXPECT_EQ(tac.spare, 0u);
  }
}

TEST_F(CfgTransfer, IdentityFileHoldsOnlyTheIdentityAndIsNeverOverwritten) {
  auto rig = Connect();
  ITAV& tav = *rig->tav;
  // Before any file with prefix "000042-" exists, run 42 is free.
  EXPECT_TRUE(RunNumberFree(Base(), 42));
  std::string out;
  // The folder is given with a doubled slash; the expected message uses dir_.File's path, so the
  // doubled slash must not appear in it.
  EXPECT_EQ(Captured(out, [&] { return SaveIdentityFile(tav, Base() + "/", "000042-ancinfo.txt"); }), 0) << out;
  const std::string path = dir_.File("000042-ancinfo.txt");
  EXPECT_NE(out.find("Outputs to:" + path + "      \n"), std::string::npos) << out;
  const std::string text = ReadBytes(path);
  EXPECT_NE(text.find("serialNo : K2-000-042"), std::string::npos) << text;
  // Only the identity is written, no set data.
  EXPECT_EQ(text.find("[FREQS]"), std::string::npos) << text;
  // The identity file alone is enough to take run 42; run 43 stays free.
  EXPECT_FALSE(RunNumberFree(Base(), 42));
  EXPECT_TRUE(RunNumberFree(Base(), 43));

  rig->sim->Modify([](tavsim::State& s) { SetText(s.anc.serialNo, "OTHER"); });
  // 22 is the result for a file that already exists; it is left as it was.
  EXPECT_EQ(Captured(out, [&] { return SaveIdentityFile(tav, Base(), "000042-ancinfo.txt"); }), 22);
  EXPECT_NE(out.find("ERROR: " + path + " exists already: not overwritten\r\n"), std::string::npos) << out;
  EXPECT_EQ(ReadBytes(path), text);

  // Any file with the run's prefix takes the run, not only the identity file.
  dir_.Write("000043-fact2.txt", "keep");
  EXPECT_FALSE(RunNumberFree(Base(), 43));
}

TEST_F(CfgTransfer, TavsimProgramStartsWithTheChosenSetsAndFallsSilent) {
  // The emulator as a separate program, started with sets 0 and 5 only and silent after three
  // commands.
  UpdaterProcess sim(std::string(TAV_BIN_DIR) + "/tavsim", {"--quiet", "--sets", "0,5", "--silent-after", "3"},
                     dir_.File("instance.lock"));
  ASSERT_TRUE(sim.WaitFor("\n", kLong));
  // The program's first output line is the port path.
  const std::string port = sim.Output().substr(0, sim.Output().find('\n'));
  // No sim in this Rig, so its destructor only gives back the library handle.
  Rig rig; // the instrument is the program
  rig.lib = &lib_;
  testing::internal::CaptureStdout();
  rig.tav = lib_.Create();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rig.tav->Connect(port.c_str()), 0);
  EXPECT_EQ(rig.tav->CfgRecall(SYS_CFG_FACT1), 0);
  // The refused result is TAV_REFUSED plus the instrument's status code.
  EXPECT_EQ(rig.tav->CfgRecall(SYS_CFG_CAL), TAV_REFUSED + 2); // status 2: no such set
  EXPECT_EQ(rig.tav->CfgRecall(SYS_CFG_BOOT), 0);
  // The fourth command gets no answer.
  EXPECT_EQ(rig.tav->Echo(1), -1) << "silent after three commands";
  // Destroyed here and set to null, so the Rig's destructor does not destroy it a second time.
  lib_.Destroy(rig.tav);
  rig.tav = nullptr;
  // Stopped with SIGTERM; exit code 0 is expected.
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(kLong), 0);
}

// --- The L key, through the updater program ----------------------------------------

const std::string kProgram = std::string(TAV_BIN_DIR) + "/TAVcFW32";
// Printed each time the menu is shown; seen twice, it means the menu came back after the job.
const char kMenuEnd[] = "Press F to update firmware... \r\n";
const char kConfirm[] = "Press Y to change TAV, any other key to stop: ";

// A set as the plan and the summary lines name it: "1 (cal)".
std::string SetName(uint8_t set) {
  // Maps each set to the file suffix used in the plan lines.
  static const std::pair<uint8_t, const char*> kNames[] = {
      {SYS_CFG_BOOT, "def.txt"},     {SYS_CFG_CAL, "cal.txt"},     {SYS_CFG_ALT, "alt.txt"},
      {SYS_CFG_FACT0, "fact.txt"},   {SYS_CFG_FACT1, "fact1.txt"}, {SYS_CFG_FACT2, "fact2.txt"},
      {SYS_CFG_CALFAC, "calfac.txt"}};
  for (const auto& [id, suffix] : kNames)
    if (id == set) return std::to_string(set) + " (" + suffix + ")";
  // A set without a file, such as the parking set, gets an empty name.
  return "";
}

// A line of the plan shown before the confirmation.
std::string PlanLine(uint8_t set, const std::string& what) {
  std::string name = SetName(set);
  // Pads to 12 columns: "1 (cal.txt)" has 11 characters and gets one space, while "7 (calfac.txt)"
  // has 14 and stays as it is.
  name.resize(std::max<size_t>(name.size(), 12), ' ');
  return "  set " + name + " " + what + "\r\n";
}

class ConfigurationKey : public ::testing::Test {
protected:
  // The lock path keeps runs of the program in this test apart from any other instance.
  void SetUp() override { lock_ = dir_.File("instance.lock"); }

  void StartInstrument(uint8_t sets) {
    tavsim::Instrument::Options options;
    options.sets = sets;
    sim_ = std::make_unique<tavsim::Instrument>(options);
    sim_->Modify([](tavsim::State& s) {
      // Every set present is renamed OLD, so loaded sets can be told apart by name.
      for (auto& set : s.sets)
        if (set) SetText(set->basic.cfgname, "OLD");
    });
    // ASSERT ends the test at once if the port cannot be opened.
    ASSERT_TRUE(sim_->Start());
  }

  // Writes the named files of a factory folder (content: SetFileText).
  void Folder(const std::string& folder, std::initializer_list<std::pair<std::string, std::string>> files) {
    fs::create_directories(dir_.Path() / folder);
    // Each file is a valid set named cfgname.
    for (const auto& [name, cfgname] : files) dir_.Write(folder + "/" + name, SetFileText(cfgname));
  }

  // Runs the updater, presses L, answers the folder prompt and then the
  // confirmation with confirm (none: nothing is asked); returns when the run
  // ended (result 0) or the menu came back (then "x" ends it, with the exit
  // code of an unfinished job).
  std::string PressL(const std::string& answer, bool ends, const std::string& confirm = "y") {
    // Connected to the emulated instrument's port, with the temporary folder as base.
    UpdaterProcess p(kProgram, {"--com", sim_->PortPath(), "--dir", dir_.Path().string()}, lock_);
    EXPECT_TRUE(p.WaitFor("homedir:", kLong)) << p.Output();
    // The key, the folder name and Enter are sent in a single write.
    p.Send("L" + answer + "\n");
    if (!confirm.empty()) {
      EXPECT_TRUE(p.WaitFor(kConfirm, kLong)) << p.Output();
      // A single key with no newline.
      p.Send(confirm);
    }
    if (!ends) {
      // Waits for the job to begin before watching for the menu.
      EXPECT_TRUE(p.WaitFor("\rLoadConfigs...", kLong)) << p.Output();
      // Up to 3000 polls of 10 ms, about 30 s, for the second menu.
      for (int i = 0; i < 3000 && Count(p.Output(), kMenuEnd) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The menu is back, so "x" quits the program.
      p.Send("x");
    }
    // A completed run exits 0; quitting after a failed job gives kExitUnfinished.
    EXPECT_EQ(p.Wait(kLong), ends ? 0 : kExitUnfinished) << p.Output();
    return p.Output();
  }

  // True once the instrument received any power-off command.
  bool PowerOffSent() { return CountCommands(*sim_, tavsim::kPOWEROFF) > 0; }

  TempDir dir_;
  std::string lock_;
  std::unique_ptr<tavsim::Instrument> sim_;
};

TEST_F(ConfigurationKey, DefAndCalOnlyTakeTheFourthCalibrationFallBackAndEndWithPowerOff) {
  StartInstrument(kAllSets);
  // Only def and cal files exist, so the other sets must take the fall-backs and plan lines shown
  // below.
  Folder("K2-000-7087", {{"K7087-def.txt", "DEF-7087"}, {"K7087-cal.txt", "CAL-7087"}});
  // true: the run ends by itself after the upload.
  const std::string out = PressL("K2-000-7087", true);
  const std::string stem = dir_.Path().string() + "/K2-000-7087/K7087-";
  const std::string base = dir_.Path().string() + "/";
  const std::string expected[] = {
      "\rLoadConfigs...Saving the instrument's settings to " + base,
      "Settings saved: " + base,
      // What will be changed, where the copy is, then the question.
      "\rThe upload from " + stem + "* will change TAV as follows:\r\n",
      PlanLine(SYS_CFG_CALFAC, "replaced from " + stem + "cal.txt"),
      PlanLine(SYS_CFG_CAL, "replaced from " + stem + "cal.txt"),
      PlanLine(SYS_CFG_BOOT, "replaced from " + stem + "def.txt"),
      PlanLine(SYS_CFG_FACT1, "deleted (no file)"),
      PlanLine(SYS_CFG_FACT2, "deleted (no file)"),
      PlanLine(SYS_CFG_ALT, "left as it is (no file)"),
      PlanLine(SYS_CFG_FACT0, "left as it is (no file)"),
      "  identity and TAC settings rewritten for the model\r\n",
      "The settings TAV has now are saved in " + base,
      kConfirm,
      " File: " + stem + "calfac.txt not available!\n",
      " File: " + base + "calfac.txt not available!\n",
      " File: " + base + "Firmware/calfac.txt not available!\n",
      "No calfac file: the factory calibration set " + SetName(SYS_CFG_CALFAC) + " is loaded from " + stem +
          "cal.txt, which is loaded into the calibration set " + SetName(SYS_CFG_CAL) + " as well\r\n",
      "\rUpdating TAV from file:" + stem + "cal.txt\n", // into the factory calibration set
      "\rUpdating TAV from file:" + stem + "cal.txt\n", // into the calibration set
      " File: " + stem + "alt.txt not available!\n",
      " File: " + stem + "fact1.txt not available!\n",
      " File: " + stem + "fact2.txt not available!\n",
      " File: " + stem + "fact.txt not available!\n",
      "\rUpdating TAV from file:" + stem + "def.txt\n",
      "\rSetAncillaryPar...",
      "\rSetTAC...",
      "Sets loaded: " + SetName(SYS_CFG_CALFAC) + ", " + SetName(SYS_CFG_CAL) + ", " + SetName(SYS_CFG_BOOT) +
          "; deleted: " + SetName(SYS_CFG_FACT1) + ", " + SetName(SYS_CFG_FACT2) + "\r\n",
      "Upload done: TAV holds the settings of " + base + "K2-000-7087/; the ones it had are saved in " + base,
      "\rPowerOff...",
  };
  size_t at = 0;
  // Each line is searched from the end of the one before it, so the order is checked as well as
  // the presence.
  for (const std::string& line : expected) {
    const size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing, in order: " << line << "\n--- output:\n" << out;
    // A missing line does not move the start, so the lines after it are still checked.
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_EQ(out.find("ERR#"), std::string::npos) << out;
  EXPECT_TRUE(PowerOffSent());

  const tavsim::State s = sim_->GetState();
  EXPECT_STREQ(s.sets[SYS_CFG_CALFAC]->basic.cfgname, "CAL-7087");
  EXPECT_STREQ(s.sets[SYS_CFG_CAL]->basic.cfgname, "CAL-7087");
  EXPECT_STREQ(s.sets[SYS_CFG_BOOT]->basic.cfgname, "DEF-7087");
  EXPECT_STREQ(s.sets[SYS_CFG_ALT]->basic.cfgname, "OLD");
  EXPECT_STREQ(s.sets[SYS_CFG_FACT0]->basic.cfgname, "OLD");
  // The extra factory sets had no file and are deleted, while alt and the first factory set stay.
  EXPECT_FALSE(s.sets[SYS_CFG_FACT1].has_value());
  EXPECT_FALSE(s.sets[SYS_CFG_FACT2].has_value());
  EXPECT_STREQ(s.active.basic.cfgname, "DEF-7087");
  // The file gives 990 and 2970 Hz with a frequency base of 30; the table holds 990 / 30 = 33 and
  // 2970 / 30 = 99.
  EXPECT_EQ(s.sets[SYS_CFG_BOOT]->rx, (std::vector<uint16_t>{33, 99}));
}

TEST_F(ConfigurationKey, IdentityAndTacDefaultsFollowTheModel) {
  struct Case {
    const char* answer;
    const char* folder;
    const char* prefix;
    AncillaryPar identity;
    uint16_t autoEnable;
    float height, separation;
  } cases[] = {
      {"K2-000-7087", "K2-000-7087", "K7087-", {"VOVIZ3", "TAV2_GEN", "K2-000-7087", "2026-01-01", "K 87", "AK5385B"},
       0, 1.0f, 1.7f},
      {"P2-000-042", "P2-000-042", "P042-", {"VOVIZ3", "TAV2_PLOV", "P2-000-042", "2026-01-01", "K0042", "AK5385B"},
       1, 0.5f, 1.7f},
      {"H-000-016", "KH-000-016L", "K016-", {"VERIR", "TAV2-HIPO", "KH-000-016L", "2026-01-01", "K016", "AK5385B"},
       0, 1.0f, 2.05f},
      {"Q-000-1234", "PQ-000-1234", "K1234-", {"VERIR", "TAV2Q", "PQ-000-1234", "2026-01-01", "K234", "AK"}, 1,
       0.5f, 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A new instrument for each case, with the factory sets only.
    StartInstrument(tavsim::kFactorySets);
    const std::string prefix = c.prefix;
    Folder(c.folder, {{prefix + "def.txt", "DEF"}, {prefix + "cal.txt", "CAL"}});
    const std::string out = PressL(c.answer, true);
    // The copy taken first shows the sets this instrument does not have.
    const size_t saved = out.find("Settings saved: ");
    ASSERT_NE(saved, std::string::npos) << out;
    EXPECT_EQ(out.find("ERR#", saved), std::string::npos) << out;
    const tavsim::State s = sim_->GetState();
    EXPECT_STREQ(s.sets[SYS_CFG_BOOT]->basic.cfgname, "DEF");
    // The identity must be written both to the core information and to the ancillary record.
    for (const AncillaryPar* stored : {&s.coreInfo, &s.anc}) {
      EXPECT_STREQ(stored->hw, c.identity.hw);
      EXPECT_STREQ(stored->project, c.identity.project);
      EXPECT_STREQ(stored->serialNo, c.identity.serialNo);
      EXPECT_STREQ(stored->date, c.identity.date);
      EXPECT_STREQ(stored->devname, c.identity.devname);
      EXPECT_STREQ(stored->adc, c.identity.adc);
    }
    EXPECT_EQ(s.tac.modelType, 21);
    EXPECT_EQ(s.tac.autoEnable, c.autoEnable);
    EXPECT_EQ(s.tac.height, c.height);
    EXPECT_EQ(s.tac.separation, c.separation);
    EXPECT_TRUE(PowerOffSent());
    // The instrument of this case stops before the next one starts.
    sim_.reset();
  }
}

TEST_F(ConfigurationKey, NothingUsableLoadsNothingAndTheKeyLoopGoesOn) {
  const std::string base = dir_.Path().string() + "/";
  struct Case {
    const char* answer;
    std::string line;
    // The expected count of lines that contain " File: ... not available!".
    size_t notAvailable; // " File: ... not available!" lines
  } cases[] = {
      {"K2-000-7087", "\nOnly 0 files loaded from " + base + "K2-000-7087/K7087-*: factory sets, boot set, identity "
                      "and TAC settings left as they were\r\n", 10},
      {"K2-000-0001", "\nError-nothing was loaded! No valid files were found in " + base + "K2-000-001/\nThe folder " +
                      base + "K2-000-001/ does not exist.\r\n", 0},
      {"T-000-0001", "\nError-nothing was loaded! No valid files were found in " + base +
                     "\nNo folder was searched: there are factory files only for names beginning with K, P, H or Q", 0},
      {"Z1", "\nError-nothing was loaded! No valid files were found in " + base +
             "\nNo folder was searched: no usable factory folder name was given (the base folder itself is never "
             "searched)", 0},
  };
  // The folder exists but holds no file, giving 10 not-available lines in the first case.
  fs::create_directories(dir_.Path() / "K2-000-7087"); // empty
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    StartInstrument(kAllSets);
    const tavsim::State before = sim_->GetState();
    // No confirmation is answered because none may be asked; the menu returns.
    const std::string out = PressL(c.answer, false, "");
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find(kConfirm), std::string::npos) << out; // nothing would change: nothing asked
    EXPECT_EQ(Count(out, " not available!\n"), c.notAvailable) << out;
    // A run that loads nothing still ends in a counted LoadConfigs error.
    EXPECT_NE(out.find(" ERR#1: LoadConfigs  "), std::string::npos) << out;
    EXPECT_FALSE(PowerOffSent());
    for (uint8_t type : {tavsim::kSANCILLARY, tavsim::kSTAC, tavsim::kSFREQ})
      EXPECT_EQ(CountCommands(*sim_, type), 0u) << int(type);
    EXPECT_EQ(CountCommands(*sim_, tavsim::kCFG, tavsim::kDELCFG), 0u);
    const tavsim::State after = sim_->GetState();
    for (uint8_t id = 0; id < 8; ++id) {
      ASSERT_TRUE(after.sets[id].has_value()) << int(id);
      // The parking set is left out because the copy taken first may write it.
      if (id != SYS_CFG_TMP) {
        EXPECT_EQ(ConfigBytes(*after.sets[id]), ConfigBytes(*before.sets[id])) << int(id);
      }
    }
    EXPECT_EQ(ConfigBytes(after.active), ConfigBytes(before.active));
    sim_.reset();
  }
}

// Any key but Y at the confirmation: TAV is not changed; the copy taken
// first stays, and the screen says where.
TEST_F(ConfigurationKey, RefusedConfirmationChangesNothing) {
  StartInstrument(kAllSets);
  Folder("K2-000-7087", {{"K7087-def.txt", "DEF-7087"}, {"K7087-cal.txt", "CAL-7087"}});
  const tavsim::State before = sim_->GetState();
  // "n" is not Y, so the upload must stop before any change.
  const std::string out = PressL("K2-000-7087", false, "n");
  // The refusal message follows the question directly and names the folder of the copy.
  EXPECT_NE(out.find(std::string(kConfirm) + "\nStopped: TAV was not changed. The copy stays in " +
                     dir_.Path().string() + "/"),
            std::string::npos)
      << out;
  // No file is sent to the instrument.
  EXPECT_EQ(out.find("Updating TAV from file:"), std::string::npos) << out;
  EXPECT_NE(out.find(" ERR#1: LoadConfigs  "), std::string::npos) << out;
  for (uint8_t type : {tavsim::kSANCILLARY, tavsim::kSTAC, tavsim::kSFREQ})
    EXPECT_EQ(CountCommands(*sim_, type), 0u) << int(type);
  EXPECT_EQ(CountCommands(*sim_, tavsim::kCFG, tavsim::kDELCFG), 0u);
  const tavsim::State after = sim_->GetState();
  for (uint8_t id = 0; id < 8; ++id)
    if (id != SYS_CFG_TMP) {
      EXPECT_EQ(ConfigBytes(*after.sets[id]), ConfigBytes(*before.sets[id])) << int(id);
    }
  EXPECT_FALSE(PowerOffSent());
}

// A file that exists but cannot be read is not "not available" only: the
// next line says why.
TEST_F(ConfigurationKey, DamagedOrUnreadableFileIsNamedWithItsReason) {
  struct Case {
    const char* name;
    // Turns the path into a file or folder that exists but cannot be used.
    std::function<void(const fs::path&)> spoil;
    std::string why;
  } cases[] = {
      {"damaged", [](const fs::path& p) { std::ofstream(p) << "[SYSINFO]\nthis is not a configuration\n"; },
       "the file is damaged: its content was refused (error "},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so the previous case's spoilt file or folder is gone.
    fs::remove_all(dir_.Path() / "K2-000-7087");
    Folder("K2-000-7087", {{"K7087-def.txt", "DEF-7087"}, {"K7087-alt.txt", "ALT-7087"}});
    // Only the cal file is spoilt; def and alt stay valid.
    const fs::path spoilt = dir_.Path() / "K2-000-7087" / "K7087-cal.txt";
    c.spoil(spoilt);
    StartInstrument(kAllSets);
    const std::string out = PressL("K2-000-7087", false);
    EXPECT_NE(out.find(" File: " + spoilt.string() + " not available!\n  " + spoilt.string() +
                       " exists but cannot be used: " + c.why),
              std::string::npos)
        << out;
    // The cal set keeps its old contents.
    EXPECT_STREQ(sim_->GetState().sets[SYS_CFG_CAL]->basic.cfgname, "OLD");
    sim_.reset();
  }
}

TEST_F(ConfigurationKey, InstrumentFallingSilentStopsTheUploadAndTheKeyLoopGoesOn) {
  StartInstrument(kAllSets);
  Folder("K2-000-7087", {{"K7087-def.txt", "DEF-7087"}, {"K7087-cal.txt", "CAL-7087"}});
  // The first delete is answered, then nothing more.
  SilentAfterNth(*sim_, tavsim::kCFG, tavsim::kDELCFG, 1); // the calibration set deleted, never saved
  const std::string out = PressL("K2-000-7087", false);
  const std::string stem = dir_.Path().string() + "/K2-000-7087/K7087-";
  // The failed save is reported with the set number.
  EXPECT_NE(out.find("ERROR: CfgSave(1):e"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: TAV does not answer: upload stopped at " + stem +
                     "cal.txt after 1 files; set 1 may be deleted or incomplete\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" ERR#1: LoadConfigs  "), std::string::npos) << out;
  const tavsim::State s = sim_->GetState();
  // The factory calibration set was loaded before the failure.
  EXPECT_STREQ(s.sets[SYS_CFG_CALFAC]->basic.cfgname, "CAL-7087");
  // The calibration set was deleted but never saved.
  EXPECT_FALSE(s.sets[SYS_CFG_CAL].has_value());
  EXPECT_STREQ(s.sets[SYS_CFG_BOOT]->basic.cfgname, "OLD");
  // The run stopped before deleting the extra factory sets.
  EXPECT_TRUE(s.sets[SYS_CFG_FACT1].has_value());
}

} // namespace
