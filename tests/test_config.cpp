/*
 * Tests for the instrument configuration file: writing records to text, reading text back into
 * records, and the checks, cuts and defaults in between. Records sets known values that must match
 * the fixture written.txt byte for byte, and ReadPath and ReadText run CONFIG::ReadFile with
 * standard output captured so each test can check both the numeric result and the printed error
 * lines. ReadText writes text into a fresh TempDir first, so a case can build its file inline. The
 * later tests cover frequency scaling by freqbase, table limits of 20 entries, calibration
 * consistency, bad paths, ancillary-only files and random bytes.
 */
#include "config/config.h"
#include "config/ini.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace tav {
namespace {

using test::ReadBytes;
using test::TempDir;

// TAV_TEST_DATA must be defined at build time as the data folder; fixtures sit in its config
// subfolder.
std::string Fixture(const char* name) { return std::string(TAV_TEST_DATA) + "/config/" + name; }

// Assumes the list fits the freqs array; std::copy writes past it otherwise, so keep initializer
// lists at 20 values or fewer.
void SetFreqs(FreqTable& table, uint8_t freqbase, std::initializer_list<uint16_t> freqs) {
  table.freqbase = freqbase;
  table.count = uint16_t(freqs.size());
  std::copy(freqs.begin(), freqs.end(), table.freqs);
}

void SetCorr(CorrTable& table, uint16_t id, std::initializer_list<IQPair> pairs) {
  table.id = id;
  table.count = uint16_t(pairs.size());
  std::copy(pairs.begin(), pairs.end(), table.pair);
}

// At most 20 entries are copied, so a deliberately bad count such as 21 or 500 still gives a
// bounded vector instead of reading past the table.
std::vector<uint16_t> Freqs(const FreqTable& table) {
  return std::vector<uint16_t>(table.freqs, table.freqs + std::min<size_t>(table.count, 20));
}

// The records behind tests/data/config/written.txt.
struct Records {
  AncillaryPar anc{};
  CfgRecord cfg{};
  CalRecord cal{};

  // Values here must stay in step with written.txt: WritesTheInstrumentFileFormat compares bytes
  // and ReadsTheWrittenFixture compares these fields with memcmp.
  Records() {
    std::strcpy(anc.hw, "VOVIZ3");
    std::strcpy(anc.project, "PLOV2");
    std::strcpy(anc.serialNo, "000123");
    std::strcpy(anc.date, "20240115");
    std::strcpy(anc.devname, "K017");
    std::strcpy(anc.adc, "AK5385B");
    // HWPar and OperPar are filled positionally, so reordering their fields changes which value
    // lands where.
    cfg.hw = HWPar{4, 0, 192000, 3.15e-6f, 0.08f, 0.00501f, 0.0021f, 15.0f, 5.0f, 1.1e6f, 1e-7f};
    cfg.oper = OperPar{1.2e-4f, 0.7f, 5, 3, 100, 1, 0, 0, 0, 1, 1, {}};
    cfg.basic = BasicPar{3, 2, "FACTORY", 0};
    // Frequencies are stored as multiples of freqbase: 33, 99 and 299 with base 30 are written as
    // 990, 2970 and 8970.
    SetFreqs(cfg.rx, 30, {33, 99, 299});
    SetFreqs(cfg.tx, 30, {33, 99, 299});
    SetCorr(cfg.quot, 100, {{0.98765f, 0.0123f}, {1.0123f, -0.00456f}, {1.5f, 2e-5f}});
    SetCorr(cfg.offs, 100, {{1.5e-3f, -2.25e-4f}, {0.0f, 0.5f}, {-12.5f, 3.0f}});
    SetFreqs(cal.freqs, 30, {33, 99, 299});
    SetCorr(cal.quot, 12345, {{0.99f, 0.001f}, {1.01f, 0.002f}, {1.02f, 0.003f}});
    SetCorr(cal.offs, 12345, {{0.0f, -1.0f}, {0.0f, -2.0f}, {0.0f, -3.0f}});
  }
};

// Runs fn with the standard output captured and returns what it printed.
template <typename Fn>
std::string Printed(Fn fn) {
  // Only output printed through standard output is captured; the text is returned after fn
  // finishes, so results assigned inside fn are already set.
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// Reads a configuration given as text; returns the result and what it printed.
struct ReadOutcome {
  int result;
  std::string printed;
  AncillaryPar anc{};
  CfgRecord cfg{};
  CalRecord cal{};
};

ReadOutcome ReadPath(const std::string& path) {
  // Value-initialised records mean fields ReadFile leaves alone stay zero, which memcmp
  // comparisons rely on.
  ReadOutcome r{};
  r.printed = Printed([&] { r.result = CONFIG::ReadFile(path.c_str(), &r.anc, &r.cfg, &r.cal); });
  return r;
}

ReadOutcome ReadText(std::string_view text) {
  // The temporary folder lives until this function returns, which is after ReadFile has finished
  // with the file.
  TempDir dir;
  return ReadPath(dir.Write("cfg.txt", text));
}

TEST(ConfigWriteTest, WritesTheInstrumentFileFormat) {
  Records in;
  TempDir dir;
  std::string path = dir.File("out.txt");
  EXPECT_EQ(CONFIG::WriteFile(path.c_str(), &in.anc, &in.cfg, &in.cal), 0);
  EXPECT_EQ(ReadBytes(path), ReadBytes(Fixture("written.txt")));
}

TEST(ConfigReadTest, ReadsTheWrittenFixture) {
  Records expected;
  ReadOutcome r = ReadPath(Fixture("written.txt"));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(std::memcmp(&r.anc, &expected.anc, sizeof r.anc), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.hw, &expected.cfg.hw, sizeof r.cfg.hw), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.oper, &expected.cfg.oper, sizeof r.cfg.oper), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.basic, &expected.cfg.basic, sizeof r.cfg.basic), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.rx, &expected.cfg.rx, sizeof r.cfg.rx), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.tx, &expected.cfg.tx, sizeof r.cfg.tx), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.quot, &expected.cfg.quot, sizeof r.cfg.quot), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.offs, &expected.cfg.offs, sizeof r.cfg.offs), 0);
  EXPECT_EQ(std::memcmp(&r.cal, &expected.cal, sizeof r.cal), 0);
}

TEST(ConfigReadTest, FreqsOnlyFileTakesTheDefaults) {
  ReadOutcome r = ReadPath(Fixture("freqs_only.txt"));
  EXPECT_EQ(r.result, 0);
  // A file without calibration still reads with result 0; the missing calibration only shows as a
  // printed error line ending in CR LF.
  EXPECT_NE(r.printed.find("ERROR:[config|"), std::string::npos) << r.printed;
  EXPECT_NE(r.printed.find("|CONFIG::IniReadCalib] Rx-Freq cnt: 0\r\n"), std::string::npos) << r.printed;

  EXPECT_STREQ(r.anc.hw, "VOVIZ3");
  EXPECT_STREQ(r.anc.project, "PLOV2");
  EXPECT_STREQ(r.anc.serialNo, "000001");
  EXPECT_STREQ(r.anc.date, "20220303");
  EXPECT_STREQ(r.anc.devname, "K000");
  EXPECT_STREQ(r.anc.adc, "AK5385B");
  const HWPar& hw = r.cfg.hw;
  EXPECT_EQ(hw.nfs, 4);
  EXPECT_EQ(hw.fs, 192000u);
  EXPECT_EQ(hw.LH, 3.15e-6f);
  EXPECT_EQ(hw.Rcoil, 0.08f);
  EXPECT_EQ(hw.Rfet, 0.00501f);
  EXPECT_EQ(hw.Rbatt, 0.0021f);
  EXPECT_EQ(hw.Volt, 15.0f);
  EXPECT_EQ(hw.Imax, 5.0f);
  EXPECT_EQ(hw.geometry, 1.1e6f);
  EXPECT_EQ(hw.powerln, 1e-7f);
  const OperPar& op = r.cfg.oper;
  EXPECT_EQ(op.txical, 1.2e-4f);
  EXPECT_EQ(op.txerrthres, 0.7f);
  EXPECT_EQ(op.bpmeansz, 5);
  EXPECT_EQ(op.bpmediansz, 3);
  EXPECT_EQ(op.smoothfact, 100);
  EXPECT_EQ(op.smoothres, 1);
  EXPECT_EQ(op.opermode, 0);
  EXPECT_EQ(op.rushmode, 0);
  EXPECT_EQ(op.outform, 0);
  EXPECT_EQ(op.gainrx, 1);
  EXPECT_EQ(op.gainref, 1);
  EXPECT_EQ(r.cfg.basic.bpfiltersz, 3);
  EXPECT_EQ(r.cfg.basic.tavtype, 2);
  EXPECT_STREQ(r.cfg.basic.cfgname, "FACTORY");

  // These defaults come from the reader, not from the fixture, which only supplies frequencies.
  EXPECT_EQ(r.cfg.rx.freqbase, 25);
  EXPECT_EQ(r.cfg.rx.swmode, 1);
  EXPECT_EQ(Freqs(r.cfg.rx), (std::vector<uint16_t>{40, 120, 360}));
  EXPECT_EQ(Freqs(r.cfg.tx), Freqs(r.cfg.rx));
  EXPECT_EQ(r.cfg.tx.freqbase, 25);
  EXPECT_EQ(r.cfg.tx.swmode, 1);
  EXPECT_EQ(r.cfg.quot.count, 3);
  EXPECT_EQ(r.cfg.quot.pair[2].ip, 1.02f);
  EXPECT_EQ(r.cfg.quot.pair[2].qd, 0.02f);
  // No calibration section leaves all three calibration counts at zero.
  EXPECT_EQ(r.cal.freqs.count, 0);
  EXPECT_EQ(r.cal.quot.count, 0);
  EXPECT_EQ(r.cal.offs.count, 0);
}

TEST(ConfigReadTest, SeparateListsAndCalibrationAliases) {
  ReadOutcome r = ReadPath(Fixture("separate_rxtx.txt"));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(Freqs(r.cfg.rx), (std::vector<uint16_t>{33, 66, 99}));
  EXPECT_EQ(Freqs(r.cfg.tx), (std::vector<uint16_t>{33, 99}));
  EXPECT_EQ(r.cfg.tx.freqbase, 30);
  // Working tables from a file always carry the id 100.
  EXPECT_EQ(r.cfg.quot.id, 100);
  EXPECT_EQ(r.cfg.offs.id, 100);
  EXPECT_EQ(r.cfg.offs.pair[2].qd, -0.125f);
  // The calibration part reads "freqs" in place of "rxfreqs" and keeps its ids.
  EXPECT_EQ(r.cal.freqs.freqbase, 25);
  EXPECT_EQ(r.cal.freqs.swmode, 2);
  EXPECT_EQ(Freqs(r.cal.freqs), (std::vector<uint16_t>{40, 80, 120}));
  EXPECT_EQ(r.cal.quot.id, 12345);
  EXPECT_EQ(r.cal.offs.id, 54321);
  EXPECT_EQ(r.cal.quot.count, 3);
  EXPECT_EQ(r.cal.offs.count, 3);
}

TEST(ConfigReadTest, TooManyFrequencies) {
  ReadOutcome r = ReadPath(Fixture("too_many_freqs.txt"));
  // A list of 21 frequencies is refused with result 3 while the count of 21 is left in the record.
  EXPECT_EQ(r.result, 3);
  EXPECT_NE(r.printed.find("|CONFIG::IniReadWrk] Freq cnt: 21\r\n"), std::string::npos) << r.printed;
  EXPECT_EQ(r.cfg.rx.count, 21); // the bad count stays visible
  EXPECT_EQ(r.cfg.tx.count, 0);  // nothing further is read
}

TEST(ConfigReadTest, WorkingSectionCases) {
  const std::string corr3 =
      "quocient_ip : 1, 1, 1\nquocient_qd : 0, 0, 0\noffset_ip : 0, 0, 0\noffset_qd : 0, 0, 0\n";
  struct Case {
    std::string freqs; // the FREQS section's lines
    int result;
    const char* message; // printed text, "" for none
    uint8_t freqbase;
    std::vector<uint16_t> rx;
    std::vector<uint16_t> tx;
  };
  std::string thousands;
  // 3000 values, 30 to 90000, far past the 20-entry table; the printed count shows the reader
  // counts every value before refusing.
  for (int i = 1; i <= 3000; ++i) thousands += std::to_string(i * 30) + ", ";
  // Worked cases: freqbase 25 and 1000 Hz give 40; a freqbase of 40 is replaced by 30, so 990
  // gives 33; 281 is kept in 8 bits as 281 - 256 = 25; 1019 / 30 = 33.97 truncates to 33. With
  // only txfreqs present the Rx list copies it.
  const Case cases[] = {
      {"freqbase : 25\nrxtxfreqs : 1000\n" + corr3, 0, "", 25, {40}, {40}},
      {"freqbase : 40\nrxtxfreqs : 990\n" + corr3, 0, "", 30, {33}, {33}},
      {"rxtxfreqs : 990\n" + corr3, 0, "", 30, {33}, {33}},
      {"freqbase : 281\nrxtxfreqs : 1000\n", 0, "", 25, {40}, {40}}, // kept in 8 bits
      {"freqbase : 30\nrxtxfreqs : 990, 2970\n", 0, "", 30, {33, 99}, {33, 99}},
      {"freqbase : 30\nrxfreqs : 990\ntxfreqs : 1980, 2970\n", 0, "", 30, {33}, {66, 99}},
      {"freqbase : 30\ntxfreqs : 1980, 2970\n", 0, "", 30, {66, 99}, {66, 99}},
      {"freqbase : 30\nrxfreqs : 1000, 1019\n", 0, "", 30, {33, 33}, {}}, // truncated; no Tx list
      {"freqbase : 30\n", 2, "Freq cnt: 0", 30, {}, {}},
      {"freqbase : 30\nrxtxfreqs : " + thousands + "\n", 3, "Freq cnt: 3000", 30, {}, {}},
      {"freqbase : 30\nrxfreqs : 990\ntxfreqs : " + thousands + "\n", 3, "Freq cnt: 3000", 30, {33},
       {}},
      {"rxtxfreqs : 990, 1980\nquocient_ip : 1, 1, 1\nquocient_qd : 0, 0\n", 2,
       "QuocientsCorr count mismatch: 3 vs 2", 30, {33, 66}, {33, 66}},
      {"rxtxfreqs : 990\noffset_ip : 1\n", 1, "OffsetCorr count mismatch: 1 vs 0", 30, {33}, {33}},
      {"rxtxfreqs : 990\nquocient_qd : 1\noffset_ip : 1\n", 3, "OffsetCorr count mismatch", 30, {33},
       {33}},
  };
  // The expected result depends on each case: offset mismatch alone gives 1, quotient mismatch
  // alone 2, and both together 3, the same as a too-long list, so only the printed message
  // separates them.
  for (const Case& c : cases) {
    ReadOutcome r = ReadText("[FREQS]\n" + c.freqs);
    SCOPED_TRACE(c.freqs.substr(0, 120));
    EXPECT_EQ(r.result, c.result);
    // An empty expected message means the working-section reader printed nothing at all.
    if (*c.message == '\0') {
      EXPECT_EQ(r.printed.find("CONFIG::IniReadWrk"), std::string::npos) << r.printed;
    } else {
      EXPECT_NE(r.printed.find(std::string("|CONFIG::IniReadWrk] ") + c.message), std::string::npos)
          << r.printed;
    }
    // freqbase is checked for every case, even those that fail, because it is read before the
    // lists.
    EXPECT_EQ(r.cfg.rx.freqbase, c.freqbase);
    if (!c.rx.empty()) {
      EXPECT_EQ(Freqs(r.cfg.rx), c.rx);
    }
    // Result 3 stops reading after the over-long list, so the Tx table holds nothing meaningful
    // then.
    if (c.result != 3) {
      EXPECT_EQ(Freqs(r.cfg.tx), c.tx);
    }
  }
}

TEST(ConfigReadTest, CorrectionListsAreCutToTheTable) {
  std::string ip;
  // 2500 values per key; only the first 20 are kept, and the twentieth value is 19.5 as built
  // here.
  for (int i = 0; i < 2500; ++i) ip += std::to_string(i) + ".5, ";
  ReadOutcome r = ReadText("[FREQS]\nrxtxfreqs : 990\nquocient_ip : " + ip + "\nquocient_qd : " + ip +
                           "\noffset_ip : " + ip + "\noffset_qd : " + ip);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.cfg.quot.count, 20);
  EXPECT_EQ(r.cfg.offs.count, 20);
  EXPECT_EQ(r.cfg.quot.pair[19].ip, 19.5f);
  EXPECT_EQ(r.cfg.offs.pair[19].qd, 19.5f);
}

// The working section holds one frequency while the calibration section holds two, so calibration
// tables must have two entries each to match.
TEST(ConfigReadTest, CalibrationChecks) {
  const std::string freqs = "[FREQS]\nrxtxfreqs : 990\n[CALIBRATION]\nrxtxfreqs : 990, 1980\n";
  const std::string offs = "offset_ip : 0, 0\noffset_qd : 0, 0\n";
  struct Case {
    std::string cal;
    const char* message; // nullptr: consistent
  };
  const Case cases[] = {
      {"quocient_ip : 1, 1\nquocient_qd : 0, 0\n" + offs, nullptr},
      {"quocient_ip : 1\nquocient_qd : 0\n" + offs, "Calib: Q-Corrs or Freq count mismatch"},
      {"quocient_ip : 1, 1\nquocient_qd : 0\n" + offs, "Calib: Q-Corrs or Freq count mismatch"},
      {"quocient_ip : 1, 1\nquocient_qd : 0, 0\noffset_ip : 0, 0\n", "Calib: O-Corrs or Freq count mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cal);
    ReadOutcome r = ReadText(freqs + c.cal);
    // Calibration problems are printed and the calibration cleared, but ReadFile still returns 0.
    EXPECT_EQ(r.result, 0); // never counted as an error of the file
    if (c.message == nullptr) {
      EXPECT_EQ(r.printed, "");
      EXPECT_EQ(Freqs(r.cal.freqs), (std::vector<uint16_t>{33, 66}));
      EXPECT_EQ(r.cal.quot.count, 2);
      EXPECT_EQ(r.cal.offs.count, 2);
    } else {
      EXPECT_NE(r.printed.find(std::string("|CONFIG::IniReadCalib] ") + c.message), std::string::npos)
          << r.printed;
      // On any mismatch all three calibration counts are reset to zero, not only the one that
      // failed.
      EXPECT_EQ(r.cal.freqs.count + r.cal.quot.count + r.cal.offs.count, 0);
    }
  }

  // The reader's own results.
  IniDocument doc;
  CalRecord cal{};
  doc.Parse(freqs + "quocient_ip : 1\nquocient_qd : 0\n" + offs);
  // IniReadCalib itself reports 5 when quotient counts do not fit the frequencies and 4 when
  // offsets are incomplete.
  EXPECT_FALSE(Printed([&] { EXPECT_EQ(CONFIG::IniReadCalib(doc, cal), 5); }).empty());
  doc.Parse(freqs + "quocient_ip : 1, 1\nquocient_qd : 0, 0\n");
  EXPECT_FALSE(Printed([&] { EXPECT_EQ(CONFIG::IniReadCalib(doc, cal), 4); }).empty());
  std::string many = "[CALIBRATION]\nrxfreqs : ";
  for (int i = 0; i < 21; ++i) many += "990, ";
  // 21 values in the calibration list exceed the table and give 3 with the count printed.
  doc.Parse(many);
  std::string printed = Printed([&] { EXPECT_EQ(CONFIG::IniReadCalib(doc, cal), 3); });
  EXPECT_NE(printed.find("Rx-Freq cnt: 21"), std::string::npos) << printed;
}

TEST(ConfigReadTest, TextFieldsAreCut) {
  // An empty adc value falls back to its default rather than becoming an empty string.
  ReadOutcome r = ReadText("[SYSINFO]\nhw : 0123456789ABCDEF\nadc :\n[OPERATION]\ncfgname : "
                           "abcdefghijklmnopqrstuvwxyz\n[FREQS]\nrxtxfreqs : 990");
  EXPECT_EQ(r.result, 0);
  // hw keeps 11 characters and cfgname 23, so each array ends with its terminator at those
  // indexes.
  EXPECT_STREQ(r.anc.hw, "0123456789A");
  EXPECT_STREQ(r.anc.adc, "AK5385B"); // empty value: default
  EXPECT_STREQ(r.cfg.basic.cfgname, "abcdefghijklmnopqrstuvw");
}

TEST(ConfigRoundTripTest, RecordsSurviveWriteAndRead) {
  Records in;
  std::strcpy(in.cfg.basic.cfgname, "Survey 2024: field");
  // Extreme values: a sample rate near the top of 32 bits and gain 65535 must survive the text
  // form unchanged.
  in.cfg.hw.fs = 4000000000u;
  in.cfg.oper.gainref = 65535;
  SetFreqs(in.cfg.rx, 25, {1, 2, 65535, 400, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  SetFreqs(in.cfg.tx, 25, {7, 65535});
  // A fixed seed keeps the random corrections the same on each run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  in.cfg.quot.count = in.cfg.offs.count = 20;
  for (IQPair& p : in.cfg.quot.pair) p = {value(random), value(random) * 1e-6f};
  // Offsets scaled by 1e9 and quotient parts by 1e-6 force exponent notation in the written
  // numbers.
  for (IQPair& p : in.cfg.offs.pair) p = {value(random) * 1e9f, value(random)};
  in.cal.freqs.swmode = 4;

  TempDir dir;
  std::string path = dir.File("cfg.txt");
  ASSERT_EQ(CONFIG::WriteFile(path.c_str(), &in.anc, &in.cfg, &in.cal), 0);
  std::string text = ReadBytes(path);
  // Frequencies are written multiplied by freqbase: 65535 * 25 = 1638375 and 400 * 25 = 10000;
  // differing Rx and Tx lists are written as two keys, never rxtxfreqs.
  EXPECT_NE(text.find("\r\nrxfreqs : 25, 50, 1638375, 10000,"), std::string::npos);
  EXPECT_NE(text.find("\r\ntxfreqs : 175, 1638375\r\n"), std::string::npos);
  EXPECT_EQ(text.find("rxtxfreqs"), std::string::npos);

  ReadOutcome r = ReadPath(path);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(std::memcmp(&r.anc, &in.anc, sizeof r.anc), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.hw, &in.cfg.hw, sizeof r.cfg.hw), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.basic, &in.cfg.basic, sizeof r.cfg.basic), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.oper, &in.cfg.oper, sizeof r.cfg.oper), 0);
  EXPECT_EQ(std::memcmp(&r.cfg.rx, &in.cfg.rx, sizeof r.cfg.rx), 0);
  EXPECT_EQ(r.cfg.tx.count, 2);
  EXPECT_EQ(Freqs(r.cfg.tx), Freqs(in.cfg.tx));
  // Corrections keep five significant digits.
  auto rounded = [](float v) {
    // The expected value is the input formatted with five significant digits and parsed back, so
    // any difference in the writer's rounding shows as a mismatch.
    return float(std::stod(FormatFloat(v, std::chars_format::general, 5)));
  };
  ASSERT_EQ(r.cfg.quot.count, 20);
  ASSERT_EQ(r.cfg.offs.count, 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(r.cfg.quot.pair[i].ip, rounded(in.cfg.quot.pair[i].ip));
    EXPECT_EQ(r.cfg.quot.pair[i].qd, rounded(in.cfg.quot.pair[i].qd));
    EXPECT_EQ(r.cfg.offs.pair[i].ip, rounded(in.cfg.offs.pair[i].ip));
    EXPECT_EQ(r.cfg.offs.pair[i].qd, rounded(in.cfg.offs.pair[i].qd));
    // Also checks the stored quotient stays within a relative error of 1e-4 of the original.
    EXPECT_NEAR(r.cfg.quot.pair[i].ip, in.cfg.quot.pair[i].ip, std::fabs(in.cfg.quot.pair[i].ip) * 1e-4);
  }
  EXPECT_EQ(std::memcmp(&r.cal, &in.cal, sizeof r.cal), 0);

  // Writing what was read gives the same bytes again.
  std::string again = dir.File("again.txt");
  // A second write of the records read back must match the first text exactly, so reading and
  // writing settle on one form.
  ASSERT_EQ(CONFIG::WriteFile(again.c_str(), &r.anc, &r.cfg, &r.cal), 0);
  EXPECT_EQ(ReadBytes(again), text);
}

TEST(ConfigWriteTest, InconsistentTables) {
  Records in;
  // The working quotient table has 3 entries and offset 2; the calibration has 3 frequencies, 2
  // quotients and 3 offsets.
  in.cfg.offs.count = 2; // quotient 3 vs offset 2
  in.cal.quot.count = 2; // calibration 3/2/3
  TempDir dir;
  std::string path = dir.File("cfg.txt");
  int result = 0;
  std::string printed =
      Printed([&] { result = CONFIG::WriteFile(path.c_str(), &in.anc, &in.cfg, &in.cal); });
  // Both faults are printed, and the writer still produces a file with result 2.
  EXPECT_EQ(result, 2);
  EXPECT_NE(printed.find("ERROR:[config|"), std::string::npos);
  EXPECT_NE(printed.find("|CONFIG::IniWriteWrk] QuocientsCorr count vs OffsetCorr count mismatch\r\n"),
            std::string::npos);
  EXPECT_NE(printed.find("|CONFIG::IniWriteCalib] Calib. CorrCount vs FreqCount mismatch\r\n"),
            std::string::npos);
  std::string text = ReadBytes(path);
  // Sections are separated by a blank line; the last line has no trailing CR LF.
  EXPECT_NE(text.find("\r\n\r\n[FREQS]\r\n"), std::string::npos);
  // Mismatched working tables leave out all correction keys, and a mismatched calibration leaves
  // out its whole section.
  EXPECT_TRUE(text.ends_with("\r\nrxtxfreqs : 990, 2970, 8970")) << "no correction keys";
  EXPECT_EQ(text.find("CALIBRATION"), std::string::npos);
}

TEST(ConfigWriteTest, FormsAndLimits) {
  IniDocument doc;
  // Keys already present in the document must be removed when the writer chooses the other form.
  doc.Set("FREQS", {{"rxfreqs", "1"}, {"txfreqs", "2"}});
  doc.Set("CALIBRATION", {{"freqs", "1"}, {"txfreqs", "2"}});
  Records in;
  // Counts beyond the tables' 20 entries are written as 20 values.
  in.cfg.rx.count = in.cfg.tx.count = 500;
  in.cal.freqs.count = in.cal.quot.count = in.cal.offs.count = 60000;
  in.cal.freqs.swmode = 5;
  // quot is passed as both quotient and offset table, so their counts agree and only the frequency
  // limits are tested.
  EXPECT_EQ(CONFIG::IniWriteWrk(doc, in.cfg.rx, in.cfg.tx, in.cfg.quot, in.cfg.quot), 0);
  EXPECT_EQ(CONFIG::IniWriteCalib(doc, in.cal), 0);
  const IniSection& freqs = *doc.FindSection("FREQS");
  EXPECT_EQ(freqs.Find("rxfreqs"), nullptr);
  EXPECT_EQ(freqs.Find("txfreqs"), nullptr);
  std::vector<uint32_t> list;
  EXPECT_EQ(doc.GetUIntList("FREQS", "rxtxfreqs", list), 20u);
  const IniSection& cal = *doc.FindSection("CALIBRATION");
  EXPECT_EQ(cal.Find("freqs"), nullptr);
  EXPECT_EQ(cal.Find("txfreqs"), nullptr);
  // The calibration swmode of 5 is expected back as 0, and swmode is the first key of the section.
  EXPECT_EQ(*cal.Find("swmode"), "0");
  EXPECT_EQ(cal.Entries().front().first, "swmode");

  // An empty calibration part: written, and read back as no calibration.
  CalRecord none{};
  IniDocument empty;
  EXPECT_EQ(CONFIG::IniWriteCalib(empty, none), 0);
  // Values are joined with " : " and lines with CR LF, with none after the final line; empty lists
  // are still written as keys.
  EXPECT_EQ(empty.Text(), "[CALIBRATION]\r\nswmode : 0\r\nqid : 0\r\noid : 0\r\nfreqbase : 0\r\n"
                          "rxfreqs : \r\nquocient_ip : \r\nquocient_qd : \r\noffset_ip : \r\noffset_qd : ");
}

TEST(ConfigFileTest, UnreadableAndUnwritablePaths) {
  TempDir dir;
  Records in;
  const std::string missing = dir.File("missing.txt");
  const std::string folder = dir.Path().string();
  const std::string noFolder = dir.File("no/such/dir/cfg.txt");

  // Null, empty, missing and folder paths all give 22 and must leave the records exactly as
  // constructed.
  for (const char* path : {static_cast<const char*>(nullptr), "", missing.c_str(), folder.c_str()}) {
    Records out;
    EXPECT_EQ(CONFIG::ReadFile(path, &out.anc, &out.cfg, &out.cal), 22);
    EXPECT_EQ(std::memcmp(&out.cfg, &in.cfg, sizeof in.cfg), 0) << "records untouched";
    EXPECT_EQ(std::memcmp(&out.cal, &in.cal, sizeof in.cal), 0);
  }
  std::vector<const char*> unwritable{nullptr, "", noFolder.c_str(), folder.c_str()};
  // /dev/full accepts opening but fails every write, so a write error after opening is tested
  // where the device exists.
  if (std::filesystem::exists("/dev/full")) unwritable.push_back("/dev/full");
  for (const char* path : unwritable) {
    EXPECT_EQ(CONFIG::WriteFile(path, &in.anc, &in.cfg, &in.cal), 22) << (path ? path : "null");
    EXPECT_EQ(CONFIG::AncFileWrite(&in.anc, path), 22) << (path ? path : "null");
  }
  // A failed write must not create the missing folders.
  EXPECT_FALSE(std::filesystem::exists(noFolder));

  // A null record pointer gives 2 before the path is used, so the missing file is never created.
  EXPECT_EQ(CONFIG::ReadFile(missing.c_str(), nullptr, &in.cfg, &in.cal), 2);
  EXPECT_EQ(CONFIG::WriteFile(missing.c_str(), &in.anc, nullptr, &in.cal), 2);
  EXPECT_EQ(CONFIG::AncFileRead(missing.c_str(), nullptr), 2);
  EXPECT_EQ(CONFIG::AncFileWrite(nullptr, missing.c_str()), 2);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(ConfigFileTest, AncillaryFiles) {
  TempDir dir;
  Records in;
  std::string path = dir.File("ancinfo.txt");
  ASSERT_EQ(CONFIG::WriteFile(path.c_str(), &in.anc, &in.cfg, &in.cal), 0);
  std::strcpy(in.anc.devname, "K999");
  // AncFileWrite replaces the whole file with only the SYSINFO section, dropping the other
  // sections written before.
  ASSERT_EQ(CONFIG::AncFileWrite(&in.anc, path.c_str()), 0);
  EXPECT_EQ(ReadBytes(path), "[SYSINFO]\r\nhw : VOVIZ3\r\nproject : PLOV2\r\nserialNo : 000123\r\n"
                             "devname : K999\r\nadc : AK5385B\r\ndate : 20240115");
  AncillaryPar anc{};
  EXPECT_EQ(CONFIG::AncFileRead(path.c_str(), &anc), 0);
  EXPECT_EQ(std::memcmp(&anc, &in.anc, sizeof anc), 0);

  // Filling with 'x' makes sure each field is overwritten and terminated when defaults are
  // applied.
  std::memset(&anc, 'x', sizeof anc);
  // A missing ancillary file returns 1 and fills every field with its default.
  EXPECT_EQ(CONFIG::AncFileRead(dir.File("missing.txt").c_str(), &anc), 1);
  EXPECT_STREQ(anc.hw, "VOVIZ3");
  EXPECT_STREQ(anc.project, "PLOV2");
  EXPECT_STREQ(anc.serialNo, "000001");
  EXPECT_STREQ(anc.date, "20220303");
  EXPECT_STREQ(anc.devname, "K000");
  EXPECT_STREQ(anc.adc, "AK5385B");
}

// Arbitrary bytes as a configuration file: any result, no crash, no read or
// write outside the records, and counts that never pretend to be valid.
TEST(ConfigRobustnessTest, GarbageFiles) {
  TempDir dir;
  // Fixed seed: 300 files of up to 399 parts, one part in four a raw byte and the rest section
  // names, keys, separators, huge numbers and NUL or 0xFF bytes.
  std::mt19937 random(99);
  const std::string words[] = {"[FREQS]", "[CALIBRATION]", "[SYSINFO]", "rxtxfreqs :", "rxfreqs :",
                               "txfreqs :", "quocient_ip :", "offset_qd :", "freqbase :", "hw :",
                               "cfgname :", ",", " ", "\n", "\r\n", "#", "0x", "99999999999",
                               "1e39", "-", std::string(1, '\0'), "\xFF"};
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    int parts = int(random() % 400);
    for (int i = 0; i < parts; ++i) {
      if (random() % 4 == 0)
        bytes += char(random());
      else
        bytes += words[random() % std::size(words)];
    }
    ReadOutcome r = ReadText(bytes);
    // Counts are only held to 1..20 when the read succeeds; on failure a bad count may stay
    // visible, as in TooManyFrequencies.
    if (r.result == 0) {
      EXPECT_GE(r.cfg.rx.count, 1);
      EXPECT_LE(r.cfg.rx.count, 20);
      EXPECT_LE(r.cfg.tx.count, 20);
      EXPECT_LE(r.cfg.quot.count, 20);
      EXPECT_LE(r.cfg.offs.count, 20);
    }
    // The calibration frequency count stays within 20 whatever the result.
    EXPECT_LE(r.cal.freqs.count, 20);
    // Text fields must stay terminated at their last index, whatever the input length.
    EXPECT_EQ(r.anc.hw[11], '\0');
    EXPECT_EQ(r.cfg.basic.cfgname[23], '\0');
  }
}

} // namespace
} // namespace tav
