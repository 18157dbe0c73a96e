// The instrument object through ITAV, as clients use it: the library loaded
// at run time, the emulator at the other end of a pseudo-terminal.
#include "eventually.h"
#include "platform/clock.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "wctav_library.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tav {
namespace {

using test::Eventually;
using test::ReadBytes;
using test::TempDir;
using test::WcTAV32Library;

class TavTest : public ::testing::Test {
protected:
  // Stops the test at once if the library did not load, reporting its path and the loader's error.
  // Create is wrapped in a stdout capture because it prints a banner, which is kept in banner for
  // VersionText.
  void SetUp() override {
    ASSERT_TRUE(lib.Ok()) << lib.Path() << ": " << WcTAV32Library::Error();
    testing::internal::CaptureStdout();
    tav = lib.Create();
    banner = testing::internal::GetCapturedStdout();
    ASSERT_NE(tav, nullptr);
  }
  // Tests whose DisConnect disposes of the object set tav to nullptr, so the object is not
  // destroyed a second time here.
  void TearDown() override {
    if (tav != nullptr) lib.Destroy(tav);
  }

  // Replaces any earlier emulator with a new one built from options, then connects the object to
  // its pseudo-terminal path. A failed ASSERT here leaves only this helper, not the calling test.
  void ConnectToEmulator(tavsim::Instrument::Options options = {}) {
    sim = std::make_unique<tavsim::Instrument>(options);
    ASSERT_TRUE(sim->Start());
    ASSERT_EQ(tav->Connect(sim->PortPath().c_str()), 0);
    ASSERT_TRUE(tav->IsConnected());
  }

  // Loaded from the build's binary directory; whether loading worked is checked in SetUp, not
  // here.
  WcTAV32Library lib{TAV_BIN_DIR};
  ITAV* tav = nullptr;
  std::string banner;
  // Stays null until ConnectToEmulator. As a member, it outlives TearDown, so the object is
  // destroyed while its emulator is still running.
  std::unique_ptr<tavsim::Instrument> sim;
};

// text against a layout: 'A' an upper-case letter, 'a' a lower-case one,
// '9' a digit, 'd' a digit or a space; any other character stands for itself.
bool HasLayout(const std::string& text, const std::string& layout) {
  // A length mismatch fails at once, so a text never matches just a prefix of the layout.
  if (text.size() != layout.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The ctype functions need a value in unsigned char range, so a char with the high bit set
    // must not be passed to them as a negative int.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // For example, "Xy  3" and "Xy 13" both match "Aa d9", because the 'd' takes either a space or
    // a digit. "xy 13" fails on the first character.
    const bool ok = layout[i] == 'A'   ? std::isupper(c) != 0
                    : layout[i] == 'a' ? std::islower(c) != 0
                    : layout[i] == '9' ? std::isdigit(c) != 0
                    : layout[i] == 'd' ? (c == ' ' || std::isdigit(c) != 0)
                                       : c == static_cast<unsigned char>(layout[i]);
    if (!ok) return false;
  }
  return true;
}

TEST_F(TavTest, VersionText) {
  const std::string version = tav->GetLibVersion();
  EXPECT_TRUE(HasLayout(version, "WTAVLIB.1.4 [built: Aaa d9 9999, 99:99:99]")) << version;
  // The banner captured in SetUp must be this exact prefix, the version and CRLF; any other output
  // from Create would break the match.
  EXPECT_EQ(banner, "WcTavDll Ver: " + version + "\r\n");
}

TEST_F(TavTest, BeforeConnect) {
  FreqTable freqs{};
  BasicPar basic{};
  // The initialiser makes every call, in the order written, before any result is checked.
  const std::pair<const char*, int> forwarded[] = {
      {"PowerOff", tav->PowerOff()},           {"Echo", tav->Echo(3)},
      {"CfgRecall", tav->CfgRecall(1)},        {"CfgSaveDef", tav->CfgSaveDef()},
      {"CfgRecallFact", tav->CfgRecallFact()}, {"GetFreqs", tav->GetFreqs(2, &freqs)},
      {"GetBasicPar", tav->GetBasicPar(&basic)}, {"RunEM", tav->RunEM(1)},
      {"SetRT", tav->SetRT(2, 1)},             {"Command2B", tav->Command2B(1)},
      {"LogOpen", tav->LogOpen("x", nullptr)}, {"LogClose", tav->LogClose()},
      {"TSLogOpen", tav->TSLogOpen("x")},      {"TSLogClose", tav->TSLogClose()},
      {"SaveCfgToFile", tav->SaveCfgToFile("x")}, {"Calibrate", tav->Calibrate(17, nullptr, nullptr)},
      {"Firware", tav->Firware("x")},
  };
  // Each of these calls is expected to return 1 before a connection exists; the name marks which
  // one failed.
  for (const auto& [name, result] : forwarded) EXPECT_EQ(result, 1) << name;
  // These three do not follow the rule above: LogMark and LogPaused give -1, and Reserved gives 0.
  EXPECT_EQ(tav->LogMark(), -1);
  EXPECT_EQ(tav->LogPaused(), -1);
  EXPECT_EQ(tav->Reserved(1, 2, 3), 0);
  EXPECT_FALSE(tav->IsConnected());
  EXPECT_FALSE(tav->IsBootMode());
  // Count is preset to a nonzero value so the test can see that the getter resets it to 0 while
  // still returning 1.
  uint16_t count = 7;
  float values[TAV_MAX_FREQS];
  // Only the count pointer is real; the getter must cope with null pointers for the other outputs
  // here.
  EXPECT_EQ(tav->GetSigIValues(values, nullptr, &count, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(count, 0);
  count = 7;
  EXPECT_EQ(tav->GetTSHistory(nullptr, nullptr, &count, nullptr, nullptr), 1);
  EXPECT_EQ(count, 0);
}

TEST_F(TavTest, ConnectFailsOnPortsThatDoNotExist) {
  // Both streams are captured only to keep the failure messages out of the test log; their
  // contents are thrown away.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(tav->Connect("/dev/tav-no-such-port"), TAV_ERR_PORT_OPEN);
  EXPECT_EQ(tav->Connect(250), TAV_ERR_PORT_OPEN); // there is no 250th serial port
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(tav->IsConnected());
}

TEST_F(TavTest, DataGettersHandOutEachRecordOnce) {
  tavsim::Instrument::Options options;
  // The emulator is set to stream at 200 Hz with three frequencies per record.
  options.streamRateHz = 200;
  options.streamFreqs = 3;
  ConnectToEmulator(options);
  float sum = 0, ip[TAV_MAX_FREQS] = {}, qd[TAV_MAX_FREQS] = {};
  uint32_t time = 0;
  uint16_t count = 0, a = 0, b = 0, received = 0;
  // Acquisition has not started, so there is no record yet and the getter reports 21.
  EXPECT_EQ(tav->GetSigIPQValues(&sum, ip, qd, &time, &count, &a, &b, &received), 21);
  float value = 0;
  uint16_t status = 0;

  // Wait on the time-series value, so that the last records stay new for the
  // electromagnetic getters once acquisition has stopped.
  ASSERT_EQ(tav->RunEM(1), 0);
  // Eventually polls until a time-series value arrives.
  ASSERT_TRUE(Eventually([&] { return tav->GetTSValue(&value, &time, &count, &status) == 0; }));
  ASSERT_EQ(tav->RunEM(0), 0);
  platform::SleepMs(300); // let the last records through
  // The first read after stopping hands out the newest record, and sum equals the total of the
  // three quadrature values.
  ASSERT_EQ(tav->GetSigIPQValues(&sum, ip, qd, &time, &count, &a, &b, &received), 0);
  EXPECT_EQ(count, 3);
  EXPECT_GE(received, 1);
  EXPECT_FLOAT_EQ(sum, qd[0] + qd[1] + qd[2]);
  // After a 21 the outputs must stay as they were; 77 makes that visible. GetSigQValues also gets
  // 21, because the record was already taken by GetSigIPQValues.
  count = 77;
  EXPECT_EQ(tav->GetSigIPQValues(&sum, ip, qd, &time, &count, &a, &b, &received), 21);
  EXPECT_EQ(tav->GetSigQValues(qd, &time, &count, &a, &b, &received), 21);
  EXPECT_EQ(count, 77); // untouched

  // And the other way round.
  ASSERT_EQ(tav->RunEM(1), 0);
  ASSERT_TRUE(Eventually([&] { return tav->GetSigIValues(ip, &time, &count, &a, &b, &received) == 0; }));
  ASSERT_EQ(tav->RunEM(0), 0);
  platform::SleepMs(300);
  // The time-series value, not read while waiting, is still new: it comes once, with count 1, and
  // then the next read gives 21.
  EXPECT_EQ(tav->GetTSValue(&value, &time, &count, &status), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(tav->GetTSValue(&value, &time, &count, &status), 21);

  // These are sized to TAV_TS_RING, the most GetTSHistory may return in one call.
  float values[TAV_TS_RING];
  uint32_t times[TAV_TS_RING];
  uint16_t enabled = 0;
  uint32_t lost = 0;
  // The history must give at least one record, in non-decreasing time order. A second call
  // straight after gives count 0, since acquisition has stopped.
  ASSERT_EQ(tav->GetTSHistory(values, times, &count, &enabled, &lost), 0);
  EXPECT_GT(count, 0);
  EXPECT_EQ(enabled, 1);
  for (uint16_t i = 1; i < count; ++i) EXPECT_GE(times[i], times[i - 1]);
  ASSERT_EQ(tav->GetTSHistory(values, times, &count, &enabled, &lost), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(TavTest, SurveyLogWhileStreaming) {
  tavsim::Instrument::Options options;
  options.streamRateHz = 200;
  ConnectToEmulator(options);
  TempDir dir;
  const std::string base = dir.File("line");
  testing::internal::CaptureStdout();
  // LogOpen prints to stdout, so its output is captured and thrown away.
  ASSERT_EQ(tav->LogOpen(base.c_str(), nullptr), 0);
  testing::internal::GetCapturedStdout();
  // The first mark after opening is expected to be number 1.
  EXPECT_EQ(tav->LogMark(), 1);
  ASSERT_EQ(tav->RunEM(1), 0);
  platform::SleepMs(300);
  ASSERT_EQ(tav->RunEM(0), 0);
  platform::SleepMs(200);
  EXPECT_EQ(tav->LogClose(), 0);
  // The survey file is the base path plus "_em.csv".
  const std::string em = ReadBytes(base + "_em.csv");
  ASSERT_GE(em.size(), 2u);
  EXPECT_EQ(em.substr(0, 4), "\n 1,");
  EXPECT_NE(em.find(",0,1,"), std::string::npos); // line 0, mark 1
}

TEST_F(TavTest, TimeSeriesFileIsNeverOverwritten) {
  ConnectToEmulator();
  TempDir dir;
  dir.Write("ts.ts.csv", "earlier");
  // TSLogOpen adds ".ts.csv" to the base, so "ts" lands on the file written above. It must refuse
  // with TAV_ERR_FILE and leave "earlier" in place.
  EXPECT_EQ(tav->TSLogOpen(dir.File("ts").c_str()), TAV_ERR_FILE);
  EXPECT_EQ(ReadBytes(dir.File("ts.ts.csv")), "earlier");
  EXPECT_EQ(tav->TSLogOpen(dir.File("fresh").c_str()), 0);
  EXPECT_EQ(tav->TSLogClose(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("fresh.ts.csv")));
}

TEST_F(TavTest, SaveCfgToFileWithAndWithoutCalibrationSet) {
  ConnectToEmulator();
  TempDir dir;
  // A snapshot taken before saving, for checking what the file holds and that the instrument's
  // state comes back unchanged.
  const tavsim::State before = sim->GetState();

  testing::internal::CaptureStdout();
  ASSERT_EQ(tav->SaveCfgToFile(dir.File("with.txt").c_str()), 0);
  // The message must be absent while the emulator still has a calibration set.
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Calibration cfg not available!"), std::string::npos);
  AncillaryPar anc{};
  CfgRecord cfg{};
  CalRecord cal{};
  ASSERT_EQ(tav->CfgFileRead(dir.File("with.txt").c_str(), &anc, &cfg, &cal), 0);
  EXPECT_EQ(cal.freqs.count, before.sets[SYS_CFG_CAL]->rx.size());
  EXPECT_EQ(cfg.rx.count, before.active.rx.size());
  EXPECT_STREQ(anc.serialNo, before.anc.serialNo);
  // The active configuration was parked and restored.
  EXPECT_EQ(sim->GetState().active.rx, before.active.rx);

  // Removes the calibration set from the emulator; the next save must announce that it is missing.
  sim->Modify([](tavsim::State& s) { s.sets[SYS_CFG_CAL].reset(); });
  testing::internal::CaptureStdout();
  ASSERT_EQ(tav->SaveCfgToFile(dir.File("without.txt").c_str()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Calibration cfg not available!\n"), std::string::npos);
  EXPECT_EQ(sim->GetState().active.rx, before.active.rx);
  // Preset to 9 so the test can see CfgFileRead zero the calibration tables for a file saved
  // without them.
  cal.freqs.count = 9;
  testing::internal::CaptureStdout();
  ASSERT_EQ(tav->CfgFileRead(dir.File("without.txt").c_str(), &anc, &cfg, &cal), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cal.freqs.count, 0);
  EXPECT_EQ(cal.quot.count, 0);
  EXPECT_EQ(cfg.rx.count, before.active.rx.size());
}

TEST_F(TavTest, LoadCfgFromFileWritesTheInstrument) {
  ConnectToEmulator();
  TempDir dir;
  CfgRecord cfg{};
  // The basic, operating and hardware parameters come from the instrument itself. Only the tables
  // and cfgname are set by the test.
  ASSERT_EQ(tav->GetBasicPar(&cfg.basic), 0);
  ASSERT_EQ(tav->GetOperPar(&cfg.oper), 0);
  ASSERT_EQ(tav->GetHWPar(&cfg.hw), 0);
  cfg.rx = {2, 30, 0, {10, 20}};
  cfg.tx = {2, 30, 0, {11, 21}};
  cfg.quot = {2, 100, 0, {{1.5f, 0.25f}, {2.5f, 0.5f}}};
  cfg.offs = {2, 100, 0, {{0.125f, 0}, {0, 0.125f}}};
  std::strcpy(cfg.basic.cfgname, "LOADED");
  CalRecord cal{};
  cal.freqs = {1, 30, 0, {40}};
  cal.quot = {1, 7, 0, {{3, 4}}};
  cal.offs = {1, 8, 0, {{5, 6}}};
  ASSERT_EQ(tav->CfgFileWrite(&cfg, &cal, dir.File("cfg.txt").c_str()), 0);
  CalRecord noCal{};
  ASSERT_EQ(tav->CfgFileWrite(&cfg, &noCal, dir.File("nocal.txt").c_str()), 0);
  // A path inside a folder that does not exist makes CfgFileWrite return 22.
  EXPECT_EQ(tav->CfgFileWrite(&cfg, &noCal, dir.File("no-such-folder/x.txt").c_str()), 22);

  ASSERT_EQ(tav->LoadCfgFromFile(dir.File("cfg.txt").c_str()), 0);
  // After the load, the active tables and cfgname come from the file, and the boot set also holds
  // the receive frequencies. The calibration set holds the one calibration frequency, 40, and its
  // offset pair.
  tavsim::State s = sim->GetState();
  EXPECT_EQ(s.active.rx, (std::vector<uint16_t>{10, 20}));
  EXPECT_EQ(s.active.tx, (std::vector<uint16_t>{11, 21}));
  ASSERT_EQ(s.active.quot.size(), 2u);
  EXPECT_EQ(s.active.quot[1].ip, 2.5f);
  EXPECT_STREQ(s.active.basic.cfgname, "LOADED");
  ASSERT_TRUE(s.sets[SYS_CFG_BOOT].has_value());
  EXPECT_EQ(s.sets[SYS_CFG_BOOT]->rx, (std::vector<uint16_t>{10, 20}));
  ASSERT_TRUE(s.sets[SYS_CFG_CAL].has_value());
  EXPECT_EQ(s.sets[SYS_CFG_CAL]->rx, (std::vector<uint16_t>{40}));
  ASSERT_EQ(s.sets[SYS_CFG_CAL]->offs.size(), 1u);
  EXPECT_EQ(s.sets[SYS_CFG_CAL]->offs[0].qd, 6.0f);

  // Without calibration frequencies the calibration set is left alone.
  sim->ClearCommands();
  testing::internal::CaptureStdout();
  ASSERT_EQ(tav->LoadCfgFromFile(dir.File("nocal.txt").c_str()), 0);
  testing::internal::GetCapturedStdout();
  for (const auto& command : sim->Commands()) {
    // Each command has at least the 8-byte header, so bytes 3 to 5 (type, sub, extra) can be read.
    // The two patterns are the ones CfgSave(SYS_CFG_CAL) and CoreUnlock put on the line in
    // test_tavcom.cpp.
    ASSERT_GE(command.size(), 8u);
    EXPECT_FALSE(command[3] == 0x0A && command[4] == 2 && command[5] == SYS_CFG_CAL) << "saved the calibration set";
    EXPECT_FALSE(command[3] == 0x0A && command[4] == 4) << "unlocked the core";
  }
  // A file that does not exist gives TAV_ERR_FILE.
  EXPECT_EQ(tav->LoadCfgFromFile(dir.File("missing.txt").c_str()), TAV_ERR_FILE);
}

TEST_F(TavTest, CommandSlotsReachTheInstrument) {
  ConnectToEmulator();
  FreqTable rx{};
  ASSERT_EQ(tav->GetFreqs(TAV_FREQ_RX, &rx), 0);
  EXPECT_EQ(rx.count, sim->GetState().active.rx.size());
  FWVersion versions[2] = {};
  // Two records are passed, but only the first one's version is checked against the emulator's.
  ASSERT_EQ(tav->GetFWVersion(versions), 0);
  EXPECT_STREQ(versions[0].version, "VOVIZ.230101");
  EXPECT_EQ(tav->CfgSaveAlt(), 0);
  EXPECT_TRUE(sim->GetState().sets[SYS_CFG_ALT].has_value());
  EXPECT_FALSE(tav->IsBootMode());
}

TEST_F(TavTest, ConfigurationFilesWithoutAnInstrument) {
  TempDir dir;
  CfgRecord cfg{};
  CalRecord cal{};
  cfg.rx = cfg.tx = {1, 30, 0, {33}};
  // No instrument, no identity: no file (it would pass for a copy of some
  // instrument).
  testing::internal::CaptureStdout();
  // Without a connection CfgFileWrite returns 1 and creates no file, and the captured stdout must
  // contain the explanation.
  EXPECT_EQ(tav->CfgFileWrite(&cfg, &cal, dir.File("offline.txt").c_str()), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(dir.File("offline.txt")));
  EXPECT_NE(out.find("|TAV::CfgFileWrite] Identity not read (1): no file written\r\n"), std::string::npos) << out;
  // The other two configuration-file calls that need the instrument also return 1 while
  // unconnected.
  EXPECT_EQ(tav->SaveCfgToFile(dir.File("offline.txt").c_str()), 1);
  EXPECT_EQ(tav->LoadCfgFromFile(dir.File("offline.txt").c_str()), 1);

  // Ancillary files need no instrument: they are written and read back directly, and a missing
  // file reads as 1.
  AncillaryPar anc{"HW1", "PRJ", "SN42", "20240101", "DEV", "ADC"};
  EXPECT_EQ(tav->AncFileWrite(&anc, dir.File("anc.txt").c_str()), 0);
  AncillaryPar back{};
  EXPECT_EQ(tav->AncFileRead(dir.File("anc.txt").c_str(), &back), 0);
  EXPECT_STREQ(back.serialNo, "SN42");
  EXPECT_EQ(tav->AncFileRead(dir.File("missing.txt").c_str(), &back), 1);
}

TEST_F(TavTest, ASecondConnectReplacesThePort) {
  ConnectToEmulator();
  tavsim::Instrument other;
  ASSERT_TRUE(other.Start());
  // Connecting again, to a second emulator, must move the object to the new port.
  ASSERT_EQ(tav->Connect(other.PortPath().c_str()), 0);
  // The log is cleared after the connect, so the echo is the only command counted.
  other.ClearCommands();
  EXPECT_EQ(tav->Echo(9), 0);
  EXPECT_EQ(other.Commands().size(), 1u);
}

TEST_F(TavTest, DisConnectDestroysTheObject) {
  ConnectToEmulator();
  EXPECT_EQ(tav->DisConnect(), 0);
  // DisConnect disposes of the object, so the pointer is cleared and TearDown leaves it alone.
  tav = nullptr;
  // The port is free again: a new object connects to the same emulator.
  ITAV* again = lib.Create();
  ASSERT_NE(again, nullptr);
  // A new object can open the same pseudo-terminal, which shows the first one released it.
  EXPECT_EQ(again->Connect(sim->PortPath().c_str()), 0);
  EXPECT_EQ(again->Echo(5), 0);
  // Destroyed by hand, since TearDown only knows about tav.
  lib.Destroy(again);
}

TEST_F(TavTest, DisConnectWhileStreamingAtFullSpeed) {
  // Logger, data node and receive thread all busy, the receive pool empty or
  // nearly so: tearing down must still end promptly.
  tavsim::Instrument::Options options;
  // This test uses a rate of 0 for streaming at full speed.
  options.streamRateHz = 0;
  ConnectToEmulator(options);
  TempDir dir;
  testing::internal::CaptureStdout();
  ASSERT_EQ(tav->LogOpen(dir.File("fast").c_str(), nullptr), 0);
  ASSERT_EQ(tav->RunEM(1), 0);
  platform::SleepMs(300);
  // Times DisConnect alone; it must finish within 2000 ms while the log and acquisition are still
  // running.
  const uint64_t t0 = platform::TickMs();
  EXPECT_EQ(tav->DisConnect(), 0);
  const uint64_t took = platform::TickMs() - t0;
  // The capture started before LogOpen ends only after DisConnect, so anything printed during
  // teardown is swallowed too.
  testing::internal::GetCapturedStdout();
  tav = nullptr;
  EXPECT_LT(took, 2000u);
}

} // namespace
} // namespace tav
