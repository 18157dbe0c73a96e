// The library's diagnostics handler, through the shared library as clients
// load it: the same lines as the default streams, with their levels, from the
// caller's thread and the library's own; survey-file write errors (a file
// size limit stands for a full disk) reach the handler and the count.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "wctav_library.h"

using tav::test::TempDir;
using tav::test::WcTAV32Library;

namespace {

using SetHandler = void(TavDiagnosticsHandler, void*);

struct Heard {
  int level;
  std::string text;
  std::thread::id thread;
};

// What a handler was given.
struct Ear {
  std::mutex mutex;
  std::vector<Heard> heard;
  std::atomic<int> calls{0};

  static void Handler(int level, const char* text, void* user) {
    auto* ear = static_cast<Ear*>(user);
    ++ear->calls;
    std::lock_guard<std::mutex> lock(ear->mutex);
    ear->heard.push_back({level, text, std::this_thread::get_id()});
  }
  std::vector<Heard> All() {
    std::lock_guard<std::mutex> lock(mutex);
    return heard;
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class Diagnostics : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.Ok()) << lib_.Path() << ": " << WcTAV32Library::Error();
    set_ = lib_.Function<SetHandler>("SetDiagnosticsHandler");
    writeErrors_ = lib_.Function<int()>("GetLogWriteErrors");
    ASSERT_NE(set_, nullptr);
    ASSERT_NE(writeErrors_, nullptr);
    ASSERT_TRUE(sim_.Start());
  }
  void TearDown() override {
    set_(nullptr, nullptr);
    if (tav_ != nullptr) lib_.Destroy(tav_);
  }

  // The scenario's lines: what the handler heard and what the streams showed
  // without it are the same lines.
  void Run(const std::function<void()>& scenario) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    scenario();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    shown_ = Lines(out + "\n" + err);

    Ear ear;
    set_(Ear::Handler, &ear);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    scenario();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    set_(nullptr, nullptr);
    heard_ = ear.All();
    std::string text;
    for (const Heard& h : heard_) text += h.text;
    EXPECT_EQ(Lines(text), shown_);
  }

  // The level the handler gave the line that contains part.
  int LevelOf(const std::string& part) {
    for (const Heard& h : heard_)
      if (h.text.find(part) != std::string::npos) return h.level;
    ADD_FAILURE() << "not heard: " << part;
    return -2;
  }

  WcTAV32Library lib_{TAV_BIN_DIR};
  SetHandler* set_ = nullptr;
  int (*writeErrors_)() = nullptr;
  tavsim::Instrument sim_;
  ITAV* tav_ = nullptr;
  std::vector<std::string> shown_;
  std::vector<Heard> heard_;
  TempDir dir_;
};

TEST_F(Diagnostics, TheHandlerHearsWhatTheStreamsShowWithItsLevel) {
  Run([&] {
    ITAV* t = lib_.Create();
    t->Connect("/nonexistent/tty-for-the-test");
    lib_.Destroy(t);
  });
  EXPECT_EQ(LevelOf("WcTavDll Ver: "), TAV_DIAG_INFO);
  EXPECT_EQ(LevelOf("ERROR:["), TAV_DIAG_ERROR);

  tav_ = lib_.Create();
  ASSERT_EQ(tav_->Connect(sim_.PortPath().c_str()), 0);
  sim_.ForceStatus(tavsim::kSEMBASE, 3);
  const std::string base = dir_.File("survey");
  Run([&] {
    BasicPar basic{};
    tav_->SetBasicPar(&basic);
    std::filesystem::remove(base + "_em.csv");
    std::filesystem::remove(base + "_gps.csv");
    LogOptions options{};
    tav_->LogOpen(base.c_str(), &options);
    tav_->LogClose();
  });
  EXPECT_EQ(LevelOf("error: SetBasicPar=3"), TAV_DIAG_ERROR);
  EXPECT_EQ(LevelOf("opening file:" + base), TAV_DIAG_INFO);
  for (const Heard& h : heard_) EXPECT_EQ(h.thread, std::this_thread::get_id()) << h.text;
}

// A file size limit fails the logger's writes as a full disk would: each is
// counted, the first reaches the handler at once from the logger's thread,
// and the count starts again with the next survey.
TEST_F(Diagnostics, SurveyFileWriteErrorsReachTheHandlerAndTheCount) {
  tav_ = lib_.Create();
  ASSERT_EQ(tav_->Connect(sim_.PortPath().c_str()), 0);
  EXPECT_EQ(writeErrors_(), 0);
  Ear ear;
  set_(Ear::Handler, &ear);
  const std::string base = dir_.File("full");
  LogOptions options{};
  ASSERT_EQ(tav_->LogOpen(base.c_str(), &options), 0);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldSignal = signal(SIGXFSZ, SIG_IGN); // a failed write, not the end of the process
  rlimit small = saved;
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_EQ(tav_->RunEM(1), 0);
  const bool failed = tav::test::Eventually([&] { return writeErrors_() > 0; }, 20000);
  tav_->RunEM(0);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldSignal);
  ASSERT_TRUE(failed);

  tav_->LogClose();
  set_(nullptr, nullptr);
  bool reported = false;
  for (const Heard& h : ear.All()) {
    if (h.text.find("|DataLogger::WriteLine] cannot write " + base + "_em.csv: File too large") == std::string::npos)
      continue;
    reported = true;
    EXPECT_EQ(h.level, TAV_DIAG_ERROR);
    EXPECT_NE(h.thread, std::this_thread::get_id()) << "from the logger's thread";
  }
  EXPECT_TRUE(reported);

  ASSERT_EQ(tav_->LogOpen((base + "-next").c_str(), &options), 0);
  EXPECT_EQ(writeErrors_(), 0);
  tav_->LogClose();
}

// Handlers come and go while other threads report: each line goes to the
// handler installed at that moment or to the stream, never half to both,
// and a handler that was replaced is not called again.
TEST_F(Diagnostics, InstallingAndRestoringWhileThreadsReport) {
  tav_ = lib_.Create();
  ASSERT_EQ(tav_->Connect(sim_.PortPath().c_str()), 0);
  sim_.ForceStatus(tavsim::kSEMBASE, 3);
  std::atomic<bool> stop{false};
  testing::internal::CaptureStdout();
  std::thread reporter([&] {
    BasicPar basic{};
    while (!stop) tav_->SetBasicPar(&basic);
  });
  Ear first, second;
  for (int i = 0; i < 200; ++i) {
    set_(Ear::Handler, i % 2 == 0 ? &first : &second);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    set_(nullptr, nullptr);
  }
  const int firstCalls = first.calls, secondCalls = second.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  reporter.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first.calls, firstCalls);
  EXPECT_EQ(second.calls, secondCalls);
  for (const Heard& h : first.All()) EXPECT_EQ(h.text, "error: SetBasicPar=3\r\n\r");
  for (const std::string& line : Lines(out)) EXPECT_EQ(line, "error: SetBasicPar=3");
}

} // namespace
