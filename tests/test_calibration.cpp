// The calibration procedure as clients run it: the library loaded at run
// time, the emulator at the other end of a pseudo-terminal. The emulator's
// record tap tells what the instrument sent; the survey log tells what the
// logger received.
#include "bytes.h"
#include "eventually.h"
#include "platform/clock.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "wctav_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tav {
namespace {

using test::Eventually;
using test::ReadBytes;
using test::TempDir;
using test::WcTAV32Library;
using Pairs = std::vector<IQPair>;
using Complex = std::complex<double>;

constexpr size_t kFerriteRecords = 50;
constexpr size_t kFreeAirRecords = 150;
constexpr uint16_t kCalibrationId = 12345;
constexpr size_t kPairs = 3;      // the emulator's receive frequencies
constexpr double kRateHz = 400;   // records per second
constexpr size_t kBeyond = 5;     // records streamed past an acquisition's end
// Tolerances: rounding of "%.3f" in the log and of "%.5f" on the console,
// and the relative error of means summed in 32-bit floats.
constexpr double kLogged = 5e-4;
constexpr double kPrinted = 5e-6;
constexpr double kFloatSums = 1e-5;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Every "\rCAL: <name>[a, b]" line of the console text, in order.
Pairs PrintedPairs(const std::string& text, const std::string& name) {
  Pairs pairs;
  const std::string mark = "\rCAL: " + name + "[";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    IQPair p{};
    if (std::sscanf(text.c_str() + at + mark.size(), "%f, %f]", &p.ip, &p.qd) == 2) pairs.push_back(p);
  }
  return pairs;
}

IQPair Sum(IQPair a, IQPair b) { return {a.ip + b.ip, a.qd + b.qd}; }
IQPair Minus(IQPair a, IQPair b) { return {a.ip - b.ip, a.qd - b.qd}; }
Complex C(IQPair p) { return {p.ip, p.qd}; }

// Within absolute plus relative tolerance.
void ExpectNear(IQPair actual, IQPair expected, double absolute, double relative = kFloatSums) {
  EXPECT_NEAR(actual.ip, expected.ip, absolute + relative * std::fabs(expected.ip));
  EXPECT_NEAR(actual.qd, expected.qd, absolute + relative * std::fabs(expected.qd));
}

void ExpectNear(const Pairs& actual, const Pairs& expected, double absolute, double relative = kFloatSums) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectNear(actual[i], expected[i], absolute, relative);
  }
}

class CalibrationTest : public ::testing::Test {
protected:
  struct Record {
    uint32_t seq;
    Pairs pairs;
  };

  void SetUp() override {
    ASSERT_TRUE(lib.Ok()) << lib.Path() << ": " << WcTAV32Library::Error();
    testing::internal::CaptureStdout();
    tav = lib.Create();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(tav, nullptr);
  }
  void TearDown() override {
    if (tav != nullptr) lib.Destroy(tav);
    sim.reset(); // its tap writes into the fixture
    if (capturing_) testing::internal::GetCapturedStdout();
  }

  // The emulator (on the calibration stand or walking a survey line), the
  // connection, the survey log; the console captured from here on. rx, when
  // given, replaces the receive frequencies; pairs, when given, is the number
  // of pairs each record carries.
  void Connect(bool stand, std::vector<uint16_t> rx = {}, uint8_t pairs = 0) {
    tavsim::Instrument::Options options;
    options.streamRateHz = kRateHz;
    options.streamFreqs = pairs;
    pairs_ = pairs != 0 ? pairs : kPairs;
    sim = std::make_unique<tavsim::Instrument>(options);
    sim->Modify([stand, rx](tavsim::State& s) {
      s.stand = stand;
      if (!rx.empty()) s.active.rx = rx;
    });
    sim->SetRecordTap([this](const std::vector<uint8_t>& r) {
      if (r[3] != 0x50) return;
      Record record{tavsim::Rd32(&r[12]), {}};
      for (unsigned i = 0; i < r[31]; ++i)
        record.pairs.push_back({tavsim::RdF(&r[32 + 8 * i]), tavsim::RdF(&r[36 + 8 * i])});
      std::lock_guard<std::mutex> g(sentLock_);
      sent_.push_back(record);
    });
    ASSERT_TRUE(sim->Start());
    ASSERT_EQ(tav->Connect(sim->PortPath().c_str()), 0);
    testing::internal::CaptureStdout();
    capturing_ = true;
    ASSERT_EQ(tav->LogOpen(dir.File("cal").c_str(), nullptr), 0);
  }

  // The console text since Connect; ends the capture.
  std::string Printed() {
    capturing_ = false;
    return testing::internal::GetCapturedStdout();
  }

  size_t SentCount() {
    std::lock_guard<std::mutex> g(sentLock_);
    return sent_.size();
  }
  Record Sent(size_t i) {
    std::lock_guard<std::mutex> g(sentLock_);
    return sent_.at(i);
  }

  // The complete NEMD lines of the measurement file, by sequence number.
  std::map<uint32_t, Pairs> Logged() {
    std::map<uint32_t, Pairs> records;
    std::istringstream text(ReadBytes(dir.File("cal_em.csv")));
    for (std::string line; std::getline(text, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
      if (fields.size() != 7 + 2 * pairs_) continue; // empty, or not yet complete
      Pairs pairs;
      for (size_t i = 7; i + 1 < fields.size(); i += 2)
        pairs.push_back({std::strtof(fields[i].c_str(), nullptr), std::strtof(fields[i + 1].c_str(), nullptr)});
      records[uint32_t(std::strtoul(fields[1].c_str(), nullptr, 10))] = pairs;
    }
    return records;
  }

  // Stops the stream and waits until the log holds every record sent.
  void Pause() {
    sim->Modify([](tavsim::State& s) { s.emRunning = false; });
    EXPECT_TRUE(Eventually([&] { return Logged().size() == SentCount(); }));
  }

  // Runs an acquisition step on a quiet line, with the ferrite target placed
  // or not, and streams until records beyond its end were logged. Returns the
  // index (in Sent) of its first record.
  size_t Acquire(int step, bool ferrite, size_t records) {
    Pause();
    sim->Modify([ferrite](tavsim::State& s) { s.ferrite = ferrite; });
    const size_t first = SentCount();
    EXPECT_EQ(tav->Calibrate(step, nullptr, nullptr), 0);
    sim->Modify([](tavsim::State& s) { s.emRunning = true; });
    EXPECT_TRUE(Eventually([&] { return Logged().size() >= first + records + kBeyond; }));
    return first;
  }

  // The emulator's receive frequencies in hertz and its quotient table.
  std::vector<double> RxHz() {
    const tavsim::Config c = sim->GetState().active;
    std::vector<double> hz;
    for (uint16_t f : c.rx) hz.push_back(double(f) * c.freqbase);
    return hz;
  }
  Pairs Quot() { return sim->GetState().active.quot; }

  WcTAV32Library lib{TAV_BIN_DIR};
  ITAV* tav = nullptr;
  std::unique_ptr<tavsim::Instrument> sim;
  TempDir dir;

private:
  size_t pairs_ = kPairs; // per record
  bool capturing_ = false;
  std::mutex sentLock_;
  std::vector<Record> sent_;
};

TEST_F(CalibrationTest, StepsWithoutARunningCalibrationAndSecondStartsReturnOne) {
  Connect(true);
  const int steps[] = {TAV_CAL_PROGRESS, TAV_CAL_ON, TAV_CAL_OFF, 3, TAV_CAL_ACCEPT, 5, TAV_CAL_END, 20};
  auto expectNoCalibration = [&] {
    for (int step : steps) {
      SCOPED_TRACE(step);
      int first = 7, second = 7;
      EXPECT_EQ(tav->Calibrate(step, &first, &second), 1);
      EXPECT_EQ(first, 7);
      EXPECT_EQ(second, 7);
    }
  };
  expectNoCalibration();

  // One calibration per process: also another object may not start one.
  tavsim::Instrument otherSim;
  ASSERT_TRUE(otherSim.Start());
  ITAV* other = lib.Create();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->Connect(otherSim.PortPath().c_str()), 0);

  ASSERT_EQ(tav->Calibrate(TAV_CAL_FERRITE, nullptr, nullptr), 0);
  for (int start : {TAV_CAL_FERRITE, TAV_CAL_FREE_AIR, TAV_CAL_FERRITE_ALSO}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(tav->Calibrate(start, nullptr, nullptr), 1);
    EXPECT_EQ(other->Calibrate(start, nullptr, nullptr), 1);
  }
  EXPECT_EQ(tav->Calibrate(3, nullptr, nullptr), 0); // a step without meaning
  EXPECT_EQ(tav->Calibrate(TAV_CAL_END, nullptr, nullptr), 0);
  expectNoCalibration();

  EXPECT_EQ(other->Calibrate(TAV_CAL_FREE_AIR, nullptr, nullptr), 0);
  EXPECT_EQ(tav->Calibrate(TAV_CAL_FREE_AIR, nullptr, nullptr), 1);
  EXPECT_EQ(other->Calibrate(TAV_CAL_END, nullptr, nullptr), 0);
  lib.Destroy(other);
}

TEST_F(CalibrationTest, FerriteOnTakesExactlyFiftyRecordsAndTheLoggerGetsRunningMeans) {
  Connect(false); // a noisy survey line: every record differs
  ASSERT_EQ(tav->Calibrate(TAV_CAL_FERRITE, nullptr, nullptr), 0);
  ASSERT_TRUE(Eventually([&] { return SentCount() >= 20; })); // records before step 1
  const size_t first = Acquire(TAV_CAL_ON, true, kFerriteRecords);
  int on = -1, off = -1;
  EXPECT_EQ(tav->Calibrate(TAV_CAL_PROGRESS, &on, &off), 0);
  EXPECT_EQ(on, int(kFerriteRecords));
  EXPECT_EQ(off, 0);
  EXPECT_EQ(tav->Calibrate(TAV_CAL_END, nullptr, nullptr), 0);
  const std::string out = Printed();

  // Before step 1 and after the 50th record: as sent. Record m of the
  // acquisition: the means of records 1 to m.
  const auto logged = Logged();
  ASSERT_GE(first, 20u);
  Pairs sums(kPairs);
  for (size_t i = 0; i < first + kFerriteRecords + kBeyond; ++i) {
    const Record sent = Sent(i);
    const size_t m = i - first + 1; // meaningful inside the acquisition
    const bool averaged = i >= first && m <= kFerriteRecords;
    SCOPED_TRACE(testing::Message() << "record " << i << (averaged ? " = acquisition record " : " ") << m);
    ASSERT_EQ(logged.count(sent.seq), 1u);
    const Pairs& line = logged.at(sent.seq);
    for (size_t k = 0; k < kPairs; ++k) {
      IQPair expected = sent.pairs[k];
      if (averaged) {
        sums[k] = Sum(sums[k], sent.pairs[k]);
        expected = {sums[k].ip / float(m), sums[k].qd / float(m)};
      }
      ExpectNear(line[k], expected, kLogged, 1e-6);
    }
  }
  EXPECT_EQ(Count(out, "\rCAL: \r\t\t ACQUIRING FERRITE-ON DATA .... \t\t\r\n"), kFerriteRecords);
  EXPECT_EQ(Count(out, "\rCAL: CALIB FERRITE-ON DONE!\r\n"), 1u);
  EXPECT_NE(out.find("\rCAL: CALIB FERRITE-ON DONE!\r\n\rCAL: \r\n Press 's' when target oFF              \t\t\t\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Count(out, "QFact["), 0u);
}

TEST_F(CalibrationTest, FerriteOnThenOffGivesTheKnownFactorsAndAcceptWritesThem) {
  Connect(true);
  const tavsim::State before = sim->GetState();
  ASSERT_EQ(tav->Calibrate(TAV_CAL_FERRITE, nullptr, nullptr), 0);
  Acquire(TAV_CAL_ON, true, kFerriteRecords);
  Acquire(TAV_CAL_OFF, false, kFerriteRecords);
  Acquire(TAV_CAL_ON, true, kFerriteRecords); // a repeated ON computes them again
  int on = -1, off = -1;
  EXPECT_EQ(tav->Calibrate(TAV_CAL_PROGRESS, &on, &off), 0);
  EXPECT_EQ(on, int(kFerriteRecords));
  EXPECT_EQ(off, int(kFerriteRecords));
  EXPECT_EQ(tav->Calibrate(TAV_CAL_ACCEPT, nullptr, nullptr), 0);
  EXPECT_EQ(tav->Calibrate(TAV_CAL_PROGRESS, &on, &off), 1); // ended
  const std::string out = Printed();

  // The factors from the stand's known readings: the lowest frequency (the
  // first) scales them.
  const std::vector<double> hz = RxHz();
  const Pairs quot = Quot();
  ASSERT_EQ(hz.size(), kPairs);
  Pairs factors;
  const IQPair d0 = tavsim::FerriteResponse(hz[0]);
  const double k = std::abs(C(Minus(Sum(tavsim::StandReading(hz[0]), d0), tavsim::StandReading(hz[0])))) /
                   std::abs(C(before.active.quot[0]));
  for (size_t i = 0; i < kPairs; ++i) {
    const IQPair off = tavsim::StandReading(hz[i]), on = Sum(off, tavsim::FerriteResponse(hz[i]));
    const Complex f = C(before.active.quot[i]) / C(Minus(on, off)) * k;
    factors.push_back({float(f.real()), float(f.imag())});
  }

  const std::string accept = "\rCAL: \r\n A-ACCEPT?  S-RepeatON?  s-RepeatOFF? c-Cancel?  \t\t\r\n";
  const size_t offDone = out.find("\rCAL: CALIB FERRITE-OFF DONE!\r\n");
  const size_t againDone = out.find("\rCAL: CALIB FERRITE-ON DONE!\r\n", offDone);
  ASSERT_NE(againDone, std::string::npos) << out;
  const std::string afterOff = out.substr(offDone, againDone - offDone);
  EXPECT_EQ(Count(out.substr(0, offDone), "QFact["), 0u);
  EXPECT_EQ(Count(afterOff, "QFact["), kPairs);
  const size_t factorsEnd = afterOff.find("\r\n", afterOff.rfind("QFact[")) + 2;
  EXPECT_EQ(afterOff.compare(factorsEnd, accept.size(), accept), 0) << afterOff; // the prompt follows
  EXPECT_EQ(Count(out.substr(againDone), "QFact["), kPairs);
  Pairs twice = factors;
  twice.insert(twice.end(), factors.begin(), factors.end());
  ExpectNear(PrintedPairs(out, "QFact"), twice, kPrinted);

  const tavsim::State after = sim->GetState();
  EXPECT_EQ(after.active.quotId, kCalibrationId);
  ExpectNear(after.active.quot, factors, 0);
  EXPECT_EQ(after.active.offsId, before.active.offsId); // zeroed at the start, not rewritten
  ExpectNear(after.active.offs, Pairs(before.active.offs.size(), IQPair{0, 0}), 0, 0);

  // The logger reads the data node's queue again.
  const size_t logged = Logged().size();
  ASSERT_EQ(tav->RunEM(1), 0);
  EXPECT_TRUE(Eventually([&] { return Logged().size() >= logged + 20; }));
  EXPECT_EQ(tav->RunEM(0), 0);
}

TEST_F(CalibrationTest, FreeAirOver150RecordsGivesTheKnownOffsets) {
  Connect(true);
  const tavsim::State before = sim->GetState();
  ASSERT_EQ(tav->Calibrate(TAV_CAL_FREE_AIR, nullptr, nullptr), 0);
  Acquire(TAV_CAL_ON, false, kFreeAirRecords);
  int on = -1, off = -1;
  EXPECT_EQ(tav->Calibrate(TAV_CAL_PROGRESS, &on, &off), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(tav->Calibrate(TAV_CAL_ACCEPT, nullptr, nullptr), 0);
  const std::string out = Printed();

  const std::vector<double> hz = RxHz();
  ASSERT_EQ(hz.size(), kPairs);
  Pairs offsets;
  for (size_t i = 0; i < kPairs; ++i) {
    const Complex o = C(tavsim::StandReading(hz[i])) / C(before.active.quot[i]);
    offsets.push_back({float(o.real()), float(o.imag())});
  }
  EXPECT_EQ(Count(out, "\rCAL: \r\t\t ACQUIRING FREE-AIR DATA .... \t\t\r\n"), kFreeAirRecords);
  EXPECT_EQ(Count(out, "\rCAL: CALIB FA DONE!\r\n"), 1u);
  ExpectNear(PrintedPairs(out, "OFFCOR"), offsets, kPrinted);
  const std::string prompt = "]  \t\t\t\t\t\t\t\t\t\r\n\rCAL: \r\n  A-ACCEPT?     sS-Repeat?     c-Cancel?  \t\t\r\n";
  EXPECT_NE(out.find(prompt), std::string::npos) << out;

  const tavsim::State after = sim->GetState();
  EXPECT_EQ(after.active.offsId, kCalibrationId);
  ExpectNear(after.active.offs, offsets, 0);
  EXPECT_EQ(after.active.quotId, before.active.quotId);
  ExpectNear(after.active.quot, before.active.quot, 0, 0);
}

TEST_F(CalibrationTest, AcceptIsRefusedWithoutASoundResultAndWritesNothing) {
  Connect(true);
  ASSERT_EQ(tav->Calibrate(TAV_CAL_FERRITE, nullptr, nullptr), 0);
  const tavsim::State before = sim->GetState(); // offsets zeroed by the start
  sim->ClearCommands();
  EXPECT_EQ(tav->Calibrate(TAV_CAL_ACCEPT, nullptr, nullptr), TAV_CAL_REFUSED); // nothing computed yet
  Acquire(TAV_CAL_ON, false, kFerriteRecords); // the target never placed: ON equals OFF
  Acquire(TAV_CAL_OFF, false, kFerriteRecords);
  EXPECT_EQ(tav->Calibrate(TAV_CAL_ACCEPT, nullptr, nullptr), TAV_CAL_REFUSED);
  EXPECT_TRUE(sim->Commands().empty()); // not even the stop of acquisition

  const tavsim::State after = sim->GetState();
  EXPECT_EQ(after.active.quotId, before.active.quotId);
  EXPECT_EQ(after.active.offsId, before.active.offsId);
  ExpectNear(after.active.quot, before.active.quot, 0, 0);
  ExpectNear(after.active.offs, before.active.offs, 0, 0);
  int on = -1, off = -1;
  EXPECT_EQ(tav->Calibrate(TAV_CAL_PROGRESS, &on, &off), 0); // still running: repeat or cancel
  EXPECT_EQ(tav->Calibrate(TAV_CAL_END, nullptr, nullptr), 0);
  EXPECT_EQ(tav->Calibrate(TAV_CAL_PROGRESS, &on, &off), 1);

  const std::string out = Printed();
  EXPECT_NE(out.find("\rCAL: NOT ACCEPTED! No complete ferrite ON/OFF result yet; nothing written.\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\rCAL: NOT ACCEPTED! QFact[0] is not a finite number"), std::string::npos) << out;
}

// The lowest receive frequency lies beyond the pairs the records carry: the
// scale, and with it every factor, comes out 0. Such a table would wipe out
// the readings; accept refuses it as it refuses a non-finite one.
TEST_F(CalibrationTest, AcceptRefusesZeroFactors) {
  Connect(true, {99, 299, 33}, 2);
  ASSERT_EQ(tav->Calibrate(TAV_CAL_FERRITE, nullptr, nullptr), 0);
  const tavsim::State before = sim->GetState();
  Acquire(TAV_CAL_ON, true, kFerriteRecords);
  Acquire(TAV_CAL_OFF, false, kFerriteRecords);
  Pause();
  sim->ClearCommands();
  EXPECT_EQ(tav->Calibrate(TAV_CAL_ACCEPT, nullptr, nullptr), TAV_CAL_REFUSED);
  EXPECT_TRUE(sim->Commands().empty()); // nothing written, acquisition not even stopped
  const tavsim::State after = sim->GetState();
  EXPECT_EQ(after.active.quotId, before.active.quotId);
  ExpectNear(after.active.quot, before.active.quot, 0, 0);
  int on = -1, off = -1;
  EXPECT_EQ(tav->Calibrate(TAV_CAL_PROGRESS, &on, &off), 0); // still running: repeat or cancel
  EXPECT_EQ(tav->Calibrate(TAV_CAL_END, nullptr, nullptr), 0);

  const std::string out = Printed();
  ExpectNear(PrintedPairs(out, "QFact"), Pairs(2, IQPair{0, 0}), 0, 0);
  EXPECT_NE(out.find("\rCAL: NOT ACCEPTED! QFact[0] is zero"), std::string::npos) << out;
}

TEST_F(CalibrationTest, DisconnectOrDestroyWhileAcquiringEndsPromptly) {
  Connect(false);
  std::vector<std::pair<const char*, std::function<void(ITAV*)>>> ends = {
      {"DisConnect", [](ITAV* object) { object->DisConnect(); }},
      {"destroyTAVObject", [this](ITAV* object) { lib.Destroy(object); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    if (tav == nullptr) {
      tav = lib.Create();
      ASSERT_EQ(tav->Connect(sim->PortPath().c_str()), 0);
    }
    ASSERT_EQ(tav->Calibrate(TAV_CAL_FERRITE, nullptr, nullptr), 0);
    ASSERT_EQ(tav->Calibrate(TAV_CAL_ON, nullptr, nullptr), 0);
    int on = 0, off = 0;
    ASSERT_TRUE(Eventually([&] { return tav->Calibrate(TAV_CAL_PROGRESS, &on, &off) == 0 && on >= 10; }));
    const uint64_t t0 = platform::TickMs();
    end(tav);
    tav = nullptr;
    EXPECT_LT(platform::TickMs() - t0, 2000u);
  }
  // The process may calibrate again.
  tav = lib.Create();
  ASSERT_EQ(tav->Connect(sim->PortPath().c_str()), 0);
  EXPECT_EQ(tav->Calibrate(TAV_CAL_FREE_AIR, nullptr, nullptr), 0);
  EXPECT_EQ(tav->Calibrate(TAV_CAL_END, nullptr, nullptr), 0);
}

} // namespace
} // namespace tav
