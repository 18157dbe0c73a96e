/*
 * Runs a recording: Record installs the stop-signal handling and takes one Recording through
 * Setup, Loop and Finish, whose outcome picks the exit code. Setup connects through ITAV, reads
 * the receive frequencies and opens the library's survey log, the collector's view of BASE_em.csv
 * and the track file. It then starts acquisition and two threads: a collector that every 5 ms
 * reads the GPS position and the latest values and publishes counts into live_, and a status
 * poller that sends echoes while no data arrives. The main thread's Loop works on copies of live_
 * taken under mutex_ to draw the view or print progress and to decide when to stop. Finish stops
 * acquisition, waits for the data to settle, closes the log, joins both threads and prints a
 * summary.
 */
#include "record.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "WcTAV32.h"
#include "collector.h"
#include "library_lines.h"
#include "live.h"
#include "survey_files.h"
#include "system.h"
#include "view.h"

namespace survey {

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

constexpr auto kPollPeriod = milliseconds(5);    // collector
constexpr auto kStatusPeriod = milliseconds(2000);
// StatusLoop's wait ends early only when stopStatus_ is set, so Finish's join waits at most about
// this long plus one instrument call.
constexpr auto kStatusStep = milliseconds(250);  // the status poller looks this often whether it has work
// After 1 s without data, Loop checks whether the port path still exists; after 2 s it also ends
// when StatusLoop's last 2 echoes went unanswered.
constexpr double kGoneSeconds = 1;               // without a measurement: is the port still there?
constexpr double kSilentSeconds = 2;             // without a measurement: does the instrument still answer?
constexpr int kUnansweredLimit = 2;              // echoes in a row without an answer: the instrument is lost
constexpr uint8_t kEchoValue = 0x5A;
// WaitUntilQuiet returns once neither the decoded count nor the file size has changed for 300 ms,
// or after 5 s at the latest.
constexpr auto kQuiet = milliseconds(300);       // ending: nothing new for this long
constexpr auto kDrainLimit = milliseconds(5000); // ending: wait at most this long

// Converts a Clock duration to floating seconds: 1500 ms gives 1.5.
double Seconds(Clock::duration d) { return duration<double>(d).count(); }

// Explains the codes that Connect returns; the caller prints the number as well, so an unknown
// code still shows.
const char* ConnectError(int code) {
  switch (code) {
  case TAV_ERR_PORT_OPEN: return "it cannot be opened (missing, busy or not accessible)";
  case TAV_ERR_PORT_CONFIG: return "it is not a serial port, or refused the line settings";
  case TAV_ERR_PORT_EVENTS: return "its events cannot be set up";
  default: return "the library could not set up the connection";
  }
}

// The names LogOpen will choose: the first suffix ("", "_001", ...) under
// which neither BASE<suffix>_em.csv nor BASE<suffix>_gps.csv exists; the
// track file takes the same suffix and must not exist either.
struct SurveyNames {
  std::string em, gps, track;
};

// With run_em.csv already present, the base "run" gives run_001_em.csv, run_001_gps.csv and
// run_001_track.csv. symlink_status makes a dangling link count as taken.
bool ChooseNames(const std::string& base, SurveyNames& names, std::string& why) {
  auto exists = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  };
  for (unsigned k = 0; k <= 999; ++k) {
    char suffix[8] = "";
    // "_%03u" gives "_001" to "_999", which fits in the 8 bytes with its terminator.
    if (k > 0) std::snprintf(suffix, sizeof suffix, "_%03u", k);
    names = {base + suffix + "_em.csv", base + suffix + "_gps.csv", base + suffix + "_track.csv"};
    if (exists(names.em) || exists(names.gps)) continue;
    // A leftover track file stops the search instead of moving on, because the library would still
    // log under this suffix.
    if (exists(names.track)) {
      why = names.track + " exists without its measurement file: move it away or choose another --out";
      return false;
    }
    return true;
  }
  why = "no free file name for " + base + " (_001 to _999 are taken)";
  return false;
}

template <class... Args> std::string Format(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

class Recording {
public:
  Recording(const RecordOptions& options, bool interactive) : options_(options), interactive_(interactive) {}
  ~Recording();

  int Run();

private:
  bool Setup();
  void Loop();
  void SampleHistory(History& history);
  void HandleKey(int key, ViewState& state);
  void Finish();

  // Collector thread.
  void CollectLoop();
  void CollectStep();
  // Copies the collector's figures into live_ (mutex_ held).
  void PublishLocked();
  void WaitUntilQuiet();

  void StatusLoop();
  Snapshot Copy();
  bool PortGone() const;

  // The library's lines, from construction to the end (after the object).
  LibraryLines libraryLines_;
  RecordOptions options_;
  bool interactive_;
  // Disconnected by Finish, which then sets it to null, or by the destructor when Setup ends
  // early.
  ITAV* tav_ = nullptr;
  int freqs_ = 0;
  std::vector<double> hz_;
  SurveyNames names_;
  // Written by the collector thread through WriteTrackTo; the main thread closes it in Finish only
  // after the join.
  std::FILE* track_ = nullptr;
  // When set, Finish neither stops acquisition nor waits for the data to settle, and Run returns
  // kRecordPortGone.
  bool portGone_ = false;
  std::string endReason_;
  double cpuAtStart_ = 0;
  Clock::time_point start_{};

  // Shared with the view, under mutex_.
  std::mutex mutex_;
  Snapshot live_;
  // Sums per frequency since the last sparkline sample; SampleHistory averages them and then
  // clears them.
  double sumIp_[TAV_MAX_FREQS] = {}, sumQd_[TAV_MAX_FREQS] = {};
  int sums_ = 0;

  // Collector thread and its own state (the main thread takes it over after
  // the join).
  std::thread collectThread_;
  std::atomic<bool> stopCollector_{false};
  Collector collector_;
  // Set when the collector cannot read the measurement file or the track file cannot be written;
  // Run then returns kRecordFailed.
  bool fileError_ = false;
  // The library's count of failed writes, as last read; a positive count makes Run return
  // kRecordFailed.
  int writeErrors_ = 0; // of the library's survey files

  // Status poller.
  std::thread status_;
  std::mutex statusMutex_;
  std::condition_variable statusWake_;
  // Protected by statusMutex_; Finish sets it and wakes statusWake_ to end StatusLoop.
  bool stopStatus_ = false;
};

// Covers early returns from Setup; after Finish, both track_ and tav_ are null.
Recording::~Recording() {
  if (track_ != nullptr) std::fclose(track_);
  if (tav_ != nullptr) tav_->DisConnect();
}

int Recording::Run() {
  if (!Setup()) return kRecordFailed;
  Loop();
  Finish();
  // A lost instrument wins: the code is kRecordPortGone even if writing also failed.
  return portGone_ ? kRecordPortGone : fileError_ || writeErrors_ > 0 ? kRecordFailed : kRecordDone;
}

bool Recording::Setup() {
  tav_ = createTAVObject();
  if (tav_ == nullptr) {
    std::fprintf(stderr, "tavsurvey: the library made no instrument object\n");
    return false;
  }
  if (const int r = tav_->Connect(options_.port.c_str()); r != 0) {
    std::fprintf(stderr, "tavsurvey: cannot connect to %s: %s (code %d)\n", options_.port.c_str(), ConnectError(r), r);
    return false;
  }

  // The receive frequencies name the columns of the measurement file.
  FreqTable rx{};
  // The first call that needs the instrument to answer, so a failure here means nothing answers on
  // the port, unlike the port errors from Connect.
  if (const int r = tav_->GetFreqs(TAV_FREQ_RX, &rx); r != 0) {
    std::fprintf(stderr, "tavsurvey: no answer from an instrument on %s (reading its frequencies: code %d)\n",
                 options_.port.c_str(), r);
    return false;
  }
  // Capped at TAV_MAX_FREQS so that every array sized by that constant can hold each column.
  freqs_ = std::min<int>(rx.count, TAV_MAX_FREQS);
  if (freqs_ == 0) {
    std::fprintf(stderr, "tavsurvey: the instrument's configuration has no receive frequency\n");
    return false;
  }
  // A freqbase of 0 is treated as 1. Hz is the table value times the multiplier: 100 with a
  // freqbase of 10 is 1000 Hz.
  const uint16_t multiplier = rx.freqbase != 0 ? rx.freqbase : 1;
  LogOptions logOptions{uint16_t(freqs_), multiplier, {}};
  for (int i = 0; i < freqs_; ++i) {
    logOptions.freqs[i] = rx.freqs[i];
    hz_.push_back(double(rx.freqs[i]) * multiplier);
  }

  std::string why;
  // The names are chosen before LogOpen so that the track file gets the same suffix; LogOpen
  // itself is given only the base.
  if (!ChooseNames(options_.base, names_, why)) {
    std::fprintf(stderr, "tavsurvey: %s\n", why.c_str());
    return false;
  }
  if (const int r = tav_->LogOpen(options_.base.c_str(), &logOptions); r != 0) {
    std::fprintf(stderr, "tavsurvey: cannot open the survey log %s (code %d)\n", names_.em.c_str(), r);
    return false;
  }
  // The collector opens the file the library is expected to have created; if that file is absent,
  // the log is closed and nothing is recorded.
  if (!collector_.Open(names_.em)) {
    // Another program took the name between the check and the library's choice.
    tav_->LogClose();
    std::fprintf(stderr, "tavsurvey: the library did not log to %s as expected; nothing recorded\n",
                 names_.em.c_str());
    return false;
  }
  // The "x" mode fails if the file already exists.
  track_ = std::fopen(names_.track.c_str(), "wx"); // never overwrites
  // The header line goes first; the collector appends rows after it.
  if (track_ == nullptr || std::fprintf(track_, "%s\n", kTrackHeader.data()) < 0) {
    tav_->LogClose();
    std::fprintf(stderr, "tavsurvey: cannot create %s\n", names_.track.c_str());
    return false;
  }
  collector_.WriteTrackTo(track_);

  // Taken before acquisition starts, so the summary's CPU time covers all of it.
  cpuAtStart_ = CpuSeconds();
  if (const int r = tav_->RunEM(1); r != 0) {
    tav_->LogClose();
    std::fprintf(stderr, "tavsurvey: the instrument did not start acquisition (code %d)\n", r);
    return false;
  }
  start_ = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Silence is counted from the start of acquisition; without this, Loop and StatusLoop would
    // measure from the clock's epoch and see a long silence at once.
    live_.lastData = start_;
  }
  // The threads start only once everything they use is in place; from here on, live_ and the sums
  // are shared under mutex_.
  collectThread_ = std::thread([this] { CollectLoop(); });
  status_ = std::thread([this] { StatusLoop(); });
  std::printf("tavsurvey: recording from %s into %s, %s and %s\n", options_.port.c_str(), names_.em.c_str(),
              names_.gps.c_str(), names_.track.c_str());
  std::fflush(stdout);
  return true;
}

void Recording::Loop() {
  // The view needs a terminal and no --seconds; with --seconds there are progress lines even on a
  // terminal.
  const bool useView = interactive_ && options_.seconds <= 0;
  LiveView view;
  // The view owns the terminal: the library's lines are only kept meanwhile.
  libraryLines_.Echo(!useView);
  const bool viewOpen = useView && view.Open(stdout);
  libraryLines_.Echo(!viewOpen);

  // At 4 Hz this gives a 250 ms draw period and 240 sparkline samples, one minute's worth.
  const double rate = std::clamp(options_.rateHz, 0.5, 25.0);
  const auto drawPeriod = std::chrono::duration_cast<Clock::duration>(duration<double>(1.0 / rate));
  History history(freqs_, int(std::lround(60 * rate)));
  ViewState state;
  state.port = options_.port;
  state.emName = names_.em;
  state.trackName = names_.track;
  state.hz = hz_;

  auto nextDraw = start_;
  auto nextProgress = start_ + std::chrono::seconds(1);
  auto rateSince = start_;
  uint64_t rateCount = 0;
  uint64_t arrivedCount = 0;
  for (;;) {
    if (!viewOpen) std::this_thread::sleep_for(milliseconds(50)); // with the view, waiting for a key paces the loop
    if (StopRequested()) {
      endReason_ = std::string("stopped by ") + StopSignal();
      break;
    }
    const auto now = Clock::now();
    state.elapsed = Seconds(now - start_);
    if (options_.seconds > 0 && state.elapsed >= options_.seconds) {
      endReason_ = Format("%.0f s recorded", options_.seconds);
      break;
    }
    Snapshot s = Copy();
    // Silence runs from the last time the collector saw data.
    state.silentFor = Seconds(now - s.lastData);
    // Past 1 s this is checked on each pass. Both endings set portGone_, so Finish does not try to
    // talk to the instrument again.
    if (state.silentFor >= kGoneSeconds) {
      if (PortGone()) {
        endReason_ = Format("the port %s has gone (no measurement for %.0f s)", options_.port.c_str(),
                            state.silentFor);
      } else if (state.silentFor >= kSilentSeconds && s.unanswered >= kUnansweredLimit) {
        endReason_ = Format("the instrument on %s stopped answering (no measurement for %.0f s)",
                            options_.port.c_str(), state.silentFor);
      }
      if (!endReason_.empty()) {
        portGone_ = true;
        break;
      }
    }
    // Measurements per second: as logged (none while paused), and as they
    // arrive.
    if (now - rateSince >= std::chrono::seconds(1) || s.logged < rateCount || s.decoded < arrivedCount) {
      const double seconds = Seconds(now - rateSince);
      state.rate = s.logged >= rateCount ? double(s.logged - rateCount) / seconds : 0;
      state.arriving = s.decoded >= arrivedCount ? double(s.decoded - arrivedCount) / seconds : 0;
      rateCount = s.logged;
      arrivedCount = s.decoded;
      rateSince = now;
    }

    if (viewOpen) {
      // Waits for a key until the next draw is due, between 10 and 200 ms; this wait paces the
      // loop while the view is open.
      const int wait = int(std::clamp<long long>(
          std::chrono::duration_cast<milliseconds>(nextDraw - now).count(), 10, 200));
      const int key = view.Key(wait);
      if (key == 'q' || key == 'Q') {
        endReason_ = "ended by the operator";
        break;
      }
      if (key >= 0) HandleKey(key, state);
      // The clock is read again because the key wait took time.
      const bool due = Clock::now() >= nextDraw;
      if (due) {
        SampleHistory(history);
        // Moves ahead by one period but never stays in the past, so a slow draw causes no burst of
        // catch-up samples.
        nextDraw = std::max(nextDraw + drawPeriod, Clock::now());
      }
      // A key press redraws at once, so its message appears without waiting for the next period.
      if (due || key >= 0) {
        state.libraryLine = libraryLines_.LastLine();
        view.Draw(Copy(), history, state);
      }
    } else {
      if (now >= nextProgress) {
        std::printf("%s\n", ProgressLine(s, state).c_str());
        std::fflush(stdout);
        // Steps in whole seconds from the start, so the lines stay on a one-second pace on
        // average.
        nextProgress += std::chrono::seconds(1);
      }
    }
  }

  if (viewOpen) {
    view.Close();
    libraryLines_.Echo(true);
    // The library's error lines matter after the view is gone.
    for (const std::string& line : libraryLines_.Errors()) std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// One sparkline sample per frequency: the mean of what the collector saw
// since the last sample, or the latest value when nothing new came.
void Recording::SampleHistory(History& history) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < freqs_; ++i) {
    // Three values 1, 2 and 3 since the last sample push 2. A frequency that has never had a value
    // (i >= live_.count) gets no sample.
    if (sums_ > 0) {
      history.Push(i, float(sumIp_[i] / sums_), float(sumQd_[i] / sums_));
    } else if (i < live_.count) {
      history.Push(i, live_.latest[i].ip, live_.latest[i].qd);
    }
    sumIp_[i] = sumQd_[i] = 0;
  }
  sums_ = 0;
}

void Recording::HandleKey(int key, ViewState& state) {
  if (key == ' ') {
    // The library's result sets the state: 1 paused, 0 resumed, anything else is shown as a
    // refusal and changes nothing. Resuming counts a new line, as the usage text describes.
    const int r = tav_->LogPaused();
    if (r == 1) {
      state.paused = true;
      state.message = "Paused: measurements are not logged. Space resumes on a new line.";
    } else if (r == 0) {
      state.paused = false;
      ++state.lineNo;
      state.message = Format("Resumed: line %d.", state.lineNo);
    } else {
      state.message = Format("Pause refused (code %d).", r);
    }
  } else if (key == 'm' || key == 'M') {
    // Called even while paused; its result is then only shown as the last mark, and markNo stays
    // as it was.
    const int r = tav_->LogMark();
    if (state.paused) {
      state.message = Format("Paused: no mark set (the last is %d).", r);
    } else if (r >= 0) {
      state.markNo = r;
      state.message = Format("Mark %d set.", r);
    } else {
      state.message = Format("Mark refused (code %d).", r);
    }
  }
}

void Recording::Finish() {
  // The reason goes to standard error when the instrument was lost, and to standard output
  // otherwise.
  if (!endReason_.empty()) std::fprintf(portGone_ ? stderr : stdout, "tavsurvey: %s\n", endReason_.c_str());
  if (!portGone_) {
    // Stop the instrument, then wait until what it sent before is logged.
    if (const int r = tav_->RunEM(0); r != 0) {
      std::fprintf(stderr, "tavsurvey: the instrument did not confirm the end of acquisition (code %d)\n", r);
    }
    WaitUntilQuiet();
  }
  // The log is closed first and the collector thread joined next; only after the join does the
  // main thread use collector_ and track_ directly.
  tav_->LogClose();
  stopCollector_ = true;
  if (collectThread_.joinable()) collectThread_.join();
  if (!collector_.Finish()) fileError_ = true;
  if (std::fflush(track_) != 0) fileError_ = true;
  if (std::fclose(track_) != 0) fileError_ = true;
  track_ = nullptr;
  // Detaches the closed file from the collector.
  collector_.WriteTrackTo(nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A last publish after the join, so the summary's counts include the final polls.
    PublishLocked();
  }
  const double cpu = CpuSeconds() - cpuAtStart_;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    stopStatus_ = true;
  }
  statusWake_.notify_all();
  if (status_.joinable()) status_.join();
  tav_->DisConnect();
  tav_ = nullptr;

  const Snapshot s = Copy();
  std::printf("tavsurvey: %llu measurements logged in %.1f s, %llu lost, %llu damaged\n",
              static_cast<unsigned long long>(s.logged), Seconds(Clock::now() - start_),
              static_cast<unsigned long long>(s.lost), static_cast<unsigned long long>(s.damaged));
  std::printf("tavsurvey: files closed: %s (%s), %s, %s\n", names_.em.c_str(), SizeText(s.emBytes).c_str(),
              names_.gps.c_str(), names_.track.c_str());
  if (s.logged > 0) {
    // For example, 2.5 s of CPU time for 10000 measurements gives 250 µs per measurement.
    std::printf("tavsurvey: CPU time per measurement logged: %.2f \u00b5s (the whole process, the library's threads "
                "included: %.2f s)\n",
                cpu * 1e6 / double(s.logged), cpu);
  }
  if (fileError_) std::fprintf(stderr, "tavsurvey: the measurement file could not be read or the track written\n");
  if (writeErrors_ > 0)
    std::fprintf(stderr,
                 "tavsurvey: %d writes to the survey files failed (disk full or medium removed?): the log is "
                 "incomplete\n",
                 writeErrors_);
  std::fflush(stdout);
}

void Recording::CollectLoop() {
  while (!stopCollector_) {
    CollectStep();
    std::this_thread::sleep_for(kPollPeriod);
  }
}

void Recording::CollectStep() {
  GPSGGA gga{};
  unsigned fixTime = 0;
  // The GPS position carries only a time of day, so FixDay pairs it with the host's current date
  // before the collector stores it.
  if (GetGPSGGA(&gga, &fixTime) == 0) {
    Fix fix = FixOf(gga);
    // The fix carries its time of day only; the host's clock gives the date.
    const int64_t nowMs =
        std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    fix.dayMs = FixDay(fix.utcMs, nowMs);
    collector_.SetFix(fix);
  }
  float sum = 0, ip[TAV_MAX_FREQS], qd[TAV_MAX_FREQS];
  uint32_t time = 0;
  uint16_t count = 0, valueA = 0, valueB = 0, received = 0;
  const int r = tav_->GetSigIPQValues(&sum, ip, qd, &time, &count, &valueA, &valueB, &received);

  // The file work runs before the lock is taken, so it never holds up the main thread's copies of
  // live_.
  if (!collector_.Poll()) fileError_ = true;
  if (std::fflush(track_) != 0) fileError_ = true;
  const int writeErrors = GetLogWriteErrors();

  std::lock_guard<std::mutex> lock(mutex_);
  // Only a positive count is copied in, so a later read of 0 does not clear an error already seen.
  if (writeErrors > 0) writeErrors_ = writeErrors;
  live_.decoded += received;
  // Data counts as arriving when values came back or any bytes were received; either resets the
  // silence timer.
  if (r == 0 || received > 0) live_.lastData = Clock::now();
  if (r == 0) {
    live_.count = std::min<int>(count, freqs_);
    for (int i = 0; i < live_.count; ++i) {
      live_.latest[i] = {ip[i], qd[i]};
      sumIp_[i] += ip[i];
      sumQd_[i] += qd[i];
    }
    ++sums_;
  } else if (r != TAV_NO_NEW_DATA) {
    live_.count = 0;
  }
  PublishLocked();
}

// Runs with mutex_ held, from CollectStep and once from Finish after the join.
void Recording::PublishLocked() {
  live_.haveFix = collector_.HaveFix();
  live_.fix = collector_.LatestFix();
  live_.logged = collector_.Logged();
  live_.lost = collector_.Lost();
  live_.damaged = collector_.Damaged();
  live_.line = collector_.Line();
  live_.mark = collector_.Mark();
  live_.emBytes = collector_.Bytes();
  live_.fileError = fileError_;
  live_.writeErrors = writeErrors_;
}

void Recording::WaitUntilQuiet() {
  const auto limit = Clock::now() + kDrainLimit;
  Snapshot s = Copy();
  // Decoded count and file size are added into one progress figure; a change in either one
  // restarts the quiet timer.
  uint64_t seen = s.decoded + s.emBytes;
  auto quietSince = Clock::now();
  // Also gives up as soon as the port path disappears.
  while (Clock::now() < limit && !PortGone()) {
    std::this_thread::sleep_for(milliseconds(20));
    s = Copy();
    if (s.decoded + s.emBytes != seen) {
      seen = s.decoded + s.emBytes;
      quietSince = Clock::now();
    } else if (Clock::now() - quietSince >= kQuiet) {
      return;
    }
  }
}

// The instrument status every few seconds; while no measurement comes, an
// echo instead, to tell a silent instrument from a lost one.
void Recording::StatusLoop() {
  auto nextStatus = Clock::now();
  // statusMutex_ guards only stopStatus_ and is released around the instrument calls, so Finish
  // can set the flag while a call is in progress.
  std::unique_lock<std::mutex> wait(statusMutex_);
  while (!stopStatus_) {
    wait.unlock();
    const auto now = Clock::now();
    // While data has been silent for 2 s, each step (about every 250 ms) sends an echo. An answer
    // resets the count and each miss adds one, which Loop compares with kUnansweredLimit.
    if (Seconds(now - Copy().lastData) >= kSilentSeconds) {
      const bool answered = tav_->Echo(kEchoValue) == 0;
      std::lock_guard<std::mutex> lock(mutex_);
      live_.unanswered = answered ? 0 : live_.unanswered + 1;
    } else if (now >= nextStatus) {
      // While data flows, the status is read every 2 s, and any status read also clears the
      // unanswered count.
      nextStatus = now + kStatusPeriod;
      uint32_t words[16] = {};
      StatusRecord records[16] = {};
      uint16_t ids[16] = {};
      const int r = tav_->GetTAVStatus(words, records, ids);
      std::lock_guard<std::mutex> lock(mutex_);
      live_.unanswered = 0;
      if (r == 0) {
        live_.haveStatus = true;
        live_.statusWord = words[0];
      }
    }
    wait.lock();
    // The predicate makes a notify that comes before the wait still end the loop.
    statusWake_.wait_for(wait, kStatusStep, [this] { return stopStatus_; });
  }
}

Snapshot Recording::Copy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

// A port given by its path is gone when the path is (an unplugged adapter,
// an emulator that ended).
bool Recording::PortGone() const {
  // A name without '/' is never treated as gone; such a port can only be found lost through
  // unanswered echoes.
  if (options_.port.find('/') == std::string::npos) return false;
  std::error_code ec;
  return !std::filesystem::exists(options_.port, ec);
}

} // namespace

int Record(const RecordOptions& options, bool interactive) {
  // Stop handling is installed before Setup; Loop checks StopRequested on every pass to end the
  // recording.
  CatchStopSignals();
  Recording recording(options, interactive);
  return recording.Run();
}

} // namespace survey
