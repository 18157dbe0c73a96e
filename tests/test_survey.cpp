// tavsurvey end to end: the real program with the real library, recording
// from the emulated instrument on a pseudo-terminal, and plotting what it
// recorded. The files are read back here with parsers of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pty.h"
#include "tav_version.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "updater_process.h"

namespace fs = std::filesystem;
using tav::test::Pty;
using tav::test::ReadBytes;
using tav::test::TempDir;
using tav::test::UpdaterProcess;

namespace {

// The program is run from the build's binary folder, so these tests need it built first.
const std::string kProgram = std::string(TAV_BIN_DIR) + "/tavsurvey";
constexpr uint32_t kLong = 30000; // generous: a loaded machine may be slow
// Also sets the floor on how many lines a recording must give: two seconds must log at least kRate
// lines, a recording cut short by a signal or a fault at least half that.
constexpr double kRate = 50;      // emulator measurements per second

// One measurement line of BASE_em.csv, as far as these tests need it.
struct EmLine {
  unsigned seq = 0;
  int line = 0, mark = 0;
  unsigned mdtm = 0;
  int pairs = 0;
};

// getline drops each newline, so a last line with no newline is still returned; this alone cannot
// tell a cut-off last line from a whole one.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadBytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The measurement lines after the header; every line must be complete.
std::vector<EmLine> ReadEm(const std::string& path) {
  std::vector<EmLine> out;
  const std::vector<std::string> lines = Lines(path);
  EXPECT_FALSE(lines.empty()) << path;
  if (lines.empty()) return out;
  // rfind with position 0 is a prefix test: the header must begin with the fixed columns and the
  // 990 Hz pair.
  EXPECT_EQ(lines[0].rfind("ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,990Hz_Ip,990Hz_Qd,", 0), 0u) << lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    EmLine m;
    unsigned id = 0, status = 0;
    int used = 0;
    // PwLn is skipped by %*f and %n records the offset past its comma; neither counts in the
    // return value, so a whole line gives 6, and used stays 0 if the scan stops early.
    const int n = std::sscanf(lines[i].c_str(), "%u,%u,%d,%d,%u,%u,%*f,%n", &id, &m.seq, &m.line, &m.mark, &status,
                              &m.mdtm, &used);
    EXPECT_EQ(n, 6) << "line " << i << ": " << lines[i];
    // Every value after PwLn ends with a comma, so each ip/qd pair adds two: "250.000,60.000,"
    // counts 2 commas, one pair, and the emulator's three frequencies give 6 commas.
    for (const char* p = lines[i].c_str() + used; *p; ++p) m.pairs += *p == ',';
    m.pairs /= 2;
    EXPECT_EQ(m.pairs, 3) << "line " << i << " incomplete: " << lines[i];
    out.push_back(m);
  }
  return out;
}

struct TrackLine {
  unsigned seq = 0, mdtm = 0;
  bool fix = false;
};

std::vector<TrackLine> ReadTrack(const std::string& path) {
  std::vector<TrackLine> out;
  const std::string text = ReadBytes(path);
  // Checked on the raw bytes because Lines would return a cut-off last line without any sign of
  // it.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "last track line incomplete";
  const std::vector<std::string> lines = Lines(path);
  EXPECT_FALSE(lines.empty()) << path;
  if (lines.empty()) return out;
  EXPECT_EQ(lines[0], "seq,mdtm_ms,utc,latitude,longitude,quality,satellites,altitude_m,hdop,date");
  for (size_t i = 1; i < lines.size(); ++i) {
    TrackLine t;
    char utc[16] = "";
    double lat = 0, lon = 0;
    int quality = 0, satellites = 0;
    // %15[0-9:.] needs at least one character, so a line with an empty time field fails here and
    // is read as a line without a fix; the expected quality, satellites and position are those of
    // the emulator's fix.
    if (std::sscanf(lines[i].c_str(), "%u,%u,%15[0-9:.],%lf,%lf,%d,%d", &t.seq, &t.mdtm, utc, &lat, &lon, &quality,
                    &satellites) == 7) {
      t.fix = true;
      EXPECT_EQ(quality, 1);
      EXPECT_EQ(satellites, 9);
      EXPECT_NEAR(lat, 46.05, 0.01);
      EXPECT_NEAR(lon, 14.50, 0.01);
    } else {
      // Lines without a fix keep seq and mdtm and leave the position fields empty.
      EXPECT_EQ(std::sscanf(lines[i].c_str(), "%u,%u,,,,0,0", &t.seq, &t.mdtm), 2) << lines[i];
    }
    out.push_back(t);
  }
  return out;
}

// The three files of a recording agree: one track line per measurement,
// in the same order, and no sequence number missing within a survey line.
void ExpectConsistentSurvey(const std::string& base, size_t atLeast) {
  ASSERT_TRUE(fs::exists(base + "_em.csv"));
  ASSERT_TRUE(fs::exists(base + "_gps.csv"));
  ASSERT_TRUE(fs::exists(base + "_track.csv"));
  const std::vector<EmLine> em = ReadEm(base + "_em.csv");
  const std::vector<TrackLine> track = ReadTrack(base + "_track.csv");
  // One track line per measurement, and the loop below pairs them by index.
  ASSERT_EQ(em.size(), track.size());
  EXPECT_GE(em.size(), atLeast);
  size_t fixes = 0;
  for (size_t i = 0; i < em.size(); ++i) {
    EXPECT_EQ(em[i].seq, track[i].seq) << i;
    EXPECT_EQ(em[i].mdtm, track[i].mdtm) << i;
    // Only within a survey line: a new line may start after a pause, where the sequence jumps.
    if (i > 0 && em[i].line == em[i - 1].line) {
      EXPECT_EQ(em[i].seq, em[i - 1].seq + 1) << "gap before line " << i;
    }
    fixes += track[i].fix;
  }
  // Strictly more than half of the measurements must carry a position.
  EXPECT_GT(fixes, em.size() / 2) << "most measurements carry a position";
}

// Width and height from a PNG's header; false when it is no PNG.
bool PngSize(const std::string& path, uint32_t& width, uint32_t& height) {
  const std::string bytes = ReadBytes(path);
  // A PNG starts with an 8-byte signature, then the IHDR chunk's length (4 bytes) and type at
  // offset 12, with width and height as big-endian words at 16 and 20; 24 bytes is the least that
  // holds them.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return false;
  // Bytes are cast to uint8_t first so that a char above 127 does not sign-extend into the high
  // bits.
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  width = be32(16);
  height = be32(20);
  return true;
}

// Each test gets its own temporary folder; sim_ stays empty until StartInstrument, and resetting
// it removes the emulator and its pseudo-terminal.
class Survey : public ::testing::Test {
protected:
  void StartInstrument() {
    tavsim::Instrument::Options options;
    options.streamRateHz = kRate;
    sim_ = std::make_unique<tavsim::Instrument>(options);
    ASSERT_TRUE(sim_->Start());
  }

  std::unique_ptr<UpdaterProcess> Run(const std::vector<std::string>& args) {
    // Every run is given a lock path inside the test's own folder, so runs of different tests do
    // not share it.
    auto p = std::make_unique<UpdaterProcess>(kProgram, args, dir_.File("lock"));
    EXPECT_TRUE(p->Started());
    return p;
  }

  std::unique_ptr<UpdaterProcess> Record(const std::string& base, const std::string& seconds) {
    return Run({"record", "--port", sim_->PortPath(), "--out", dir_.File(base), "--seconds", seconds});
  }

  TempDir dir_;
  std::unique_ptr<tavsim::Instrument> sim_;
};

TEST_F(Survey, RecordsWithoutATerminalIntoThreeFilesThatAgree) {
  StartInstrument();
  auto p = Record("walk", "2");
  // Wait returns the exit code; on failure the program's output and errors are shown.
  ASSERT_EQ(p->Wait(kLong), 0) << p->Output() << p->Errors();
  const std::string out = p->Output();
  // Standard output is no terminal here, so progress comes as plain lines, one a second.
  EXPECT_NE(out.find("    1 s  received "), std::string::npos) << "one progress line a second:\n" << out;
  EXPECT_NE(out.find(" measurements logged in "), std::string::npos) << out;
  EXPECT_NE(out.find(", 0 lost, 0 damaged"), std::string::npos) << out;
  // The program stops acquisition on the instrument before it exits.
  EXPECT_FALSE(sim_->GetState().emRunning) << "acquisition stopped at the end";
  ExpectConsistentSurvey(dir_.File("walk"), size_t(kRate));
}

TEST_F(Survey, SignalsEndTheRecordingCleanly) {
  // A fresh emulator for each signal, reset at the end of the pass so the next one starts with its
  // own port.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    StartInstrument();
    const std::string base = "signal" + std::to_string(sig);
    auto p = Record(base, "60");
    // Waiting for the first progress line makes sure the signal arrives while recording, not
    // during start-up.
    ASSERT_TRUE(p->WaitFor("    1 s  received ", kLong)) << p->Output() << p->Errors();
    p->Signal(sig);
    EXPECT_EQ(p->Wait(kLong), 0) << p->Output() << p->Errors();
    EXPECT_NE(p->Output().find(std::string("stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM")), std::string::npos)
        << p->Output();
    EXPECT_NE(p->Output().find(", 0 lost,"), std::string::npos) << p->Output();
    EXPECT_FALSE(sim_->GetState().emRunning);
    ExpectConsistentSurvey(dir_.File(base), size_t(kRate / 2));
    sim_.reset();
  }
}

// "port removed" destroys the emulator and its pty; "instrument silent" keeps the port but answers
// nothing and stops streaming. Both must end with exit code 3.
TEST_F(Survey, ALostPortOrInstrumentEndsWithAMessageAndCompleteFiles) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<tavsim::Instrument>&)> fault;
    const char* message;
  } cases[] = {
      {"port removed", [](auto& sim) { sim.reset(); }, "has gone"},
      {"instrument silent",
       [](auto& sim) {
         sim->DropReplies(-1);
         sim->Modify([](tavsim::State& s) { s.emRunning = false; });
       },
       "stopped answering"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartInstrument();
    // The case's index makes the file names distinct.
    const std::string base = std::string("lost") + std::to_string(&c - cases);
    auto p = Record(base, "60");
    ASSERT_TRUE(p->WaitFor("    1 s  received ", kLong)) << p->Output() << p->Errors();
    c.fault(sim_);
    EXPECT_EQ(p->Wait(kLong), 3) << p->Output() << p->Errors();
    EXPECT_NE(p->Errors().find(c.message), std::string::npos) << p->Errors();
    EXPECT_NE(p->Output().find("files closed"), std::string::npos) << p->Output();
    ExpectConsistentSurvey(dir_.File(base), size_t(kRate / 2));
    sim_.reset();
  }
}

// A disk that fills up (a file size limit stands for it): the library's
// failed writes reach the survey program, which says so and ends with 1.
TEST_F(Survey, AFullDiskEndsWithAMessageAndExitCode1) {
  StartInstrument();
  // exec replaces the shell, so the size limit applies to tavsurvey itself and the exit code seen
  // is its own; writes past the limit fail with "File too large".
  const std::string command = "ulimit -f 4; exec " + kProgram + " record --port " + sim_->PortPath() + " --out " +
                              dir_.File("full") + " --seconds 3";
  UpdaterProcess p("/bin/sh", {"-c", command}, dir_.File("lock"));
  ASSERT_TRUE(p.Started());
  EXPECT_EQ(p.Wait(kLong), 1) << p.Output() << p.Errors();
  EXPECT_NE(p.Errors().find("cannot write " + dir_.File("full") + "_em.csv: File too large"), std::string::npos)
      << p.Errors();
  EXPECT_NE(p.Errors().find("writes to the survey files failed (disk full or medium removed?): the log is incomplete"),
            std::string::npos)
      << p.Errors();
  EXPECT_NE(p.Output().find("WRITE ERRORS "), std::string::npos) << p.Output();
  sim_.reset();
}

// Runs tavsurvey on a terminal of its own (a pty as its standard input and
// output, 100 x 30), so that it shows the live view and takes keys.
class TerminalRun {
public:
  // If the master cannot be opened, granted or unlocked, pid_ stays -1: no child, no reader
  // thread, and the destructor only closes what was opened.
  explicit TerminalRun(const std::vector<std::string>& args) {
    // posix_openpt rather than forkpty: the support header's name hides <pty.h>.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    // Copied into a string before fork because ptsname returns a static buffer.
    const std::string slave = ptsname(master_);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    pid_ = fork();
    if (pid_ == 0) {
      // A new session has no controlling terminal, so the first terminal it opens without O_NOCTTY
      // becomes one.
      setsid();
      const int fd = open(slave.c_str(), O_RDWR); // becomes the controlling terminal
      // Set on the slave before exec, so the program sees a 100 x 30 window from its first look.
      ioctl(fd, TIOCSWINSZ, &size);
      for (int target : {0, 1, 2}) dup2(fd, target);
      // A fixed terminal type and UTF-8 locale keep the live view's output the same whatever the
      // environment running the tests.
      setenv("TERM", "xterm", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<std::string> all{kProgram};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      // string::data gives a writable char* in C++17, as execv's argv wants.
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kProgram.c_str(), argv.data());
      // If exec fails, _exit leaves the forked copy without running the test process's exit
      // handlers or destructors; 127 is the exit code Wait then reports.
      _exit(127);
    }
    // Collects every byte the program writes, escape sequences included, under the mutex; WaitFor
    // and Screen read the same string from the test thread.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break; // the child closed its terminal
        std::lock_guard<std::mutex> lock(mutex_);
        screen_.append(buffer, size_t(n));
      }
    });
  }
  // The child is killed only when Wait did not reap it; killing comes before the join so that the
  // reader's read ends, and the master is closed only after the reader no longer uses it.
  ~TerminalRun() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }

  // A byte written to the master arrives as a key on the program's standard input.
  void Key(char key) { EXPECT_EQ(write(master_, &key, 1), 1); }
  bool WaitFor(const std::string& text, uint32_t timeoutMs) {
    // The whole output so far is searched, so text shown and since overwritten on screen still
    // counts; the time-out counts 20 ms sleeps, not wall time.
    for (uint32_t waited = 0; waited < timeoutMs; waited += 20) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (screen_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Screen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_;
  }
  // Exit code, or -1 when the program did not end in time.
  int Wait(uint32_t timeoutMs) {
    int status = 0;
    for (uint32_t waited = 0; waited < timeoutMs; waited += 20) {
      // WNOHANG lets the wait poll; a program ended by a signal reports 128 + the signal number,
      // as shells do.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the destructor must not kill the pid, which may by then belong to another
        // process.
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::string screen_;
};

TEST_F(Survey, LiveViewKeysMarkPauseResumeAndEnd) {
  StartInstrument();
  // --rate 10 makes the live view refresh ten times a second.
  TerminalRun run({"record", "--port", sim_->PortPath(), "--out", dir_.File("keys"), "--rate", "10"});
  ASSERT_TRUE(run.WaitFor("RECORDING", kLong)) << run.Screen();
  // 400 ms between keys leaves time for measurements to be logged in each state, so every expected
  // (line, mark) run has lines of its own.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
  settle();
  run.Key('m'); // mark 1
  settle();
  run.Key(' '); // pause: nothing logged
  ASSERT_TRUE(run.WaitFor("PAUSED", kLong));
  settle();
  run.Key('m'); // refused while paused
  run.Key(' '); // resume on line 1
  settle();
  run.Key('m'); // mark 2
  settle();
  run.Key('q');
  ASSERT_EQ(run.Wait(kLong), 0) << run.Screen();
  EXPECT_FALSE(sim_->GetState().emRunning);

  ExpectConsistentSurvey(dir_.File("keys"), size_t(kRate));
  const std::vector<EmLine> em = ReadEm(dir_.File("keys_em.csv"));
  std::vector<std::pair<int, int>> runs; // (line, mark) in the order logged
  for (const EmLine& m : em)
    if (runs.empty() || runs.back() != std::make_pair(m.line, m.mark)) runs.emplace_back(m.line, m.mark);
  const std::vector<std::pair<int, int>> expected{{0, 0}, {0, 1}, {1, 1}, {1, 2}};
  EXPECT_EQ(runs, expected);
  // The pause left out measurements: the sequence jumps where line 1 starts.
  for (size_t i = 1; i < em.size(); ++i) {
    if (em[i].line != em[i - 1].line) {
      // Strictly more than one apart: measurements taken during the pause are not logged.
      EXPECT_GT(em[i].seq, em[i - 1].seq + 1);
    }
  }
}

// Plotting works on one recorded survey.
class Plot : public Survey {
protected:
  // The recording is made once for all Plot tests; folder_ is static because fixture objects are
  // made per test, and it is deleted only in TearDownTestSuite, after the last test.
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    tavsim::Instrument::Options options;
    // 100 measurements a second over 1.5 s gives the 150.
    options.streamRateHz = 2 * kRate; // a metre and a half, 150 measurements
    tavsim::Instrument sim(options);
    ASSERT_TRUE(sim.Start());
    UpdaterProcess p(kProgram, {"record", "--port", sim.PortPath(), "--out", Base(), "--seconds", "1.5"},
                     folder_->File("lock"));
    ASSERT_EQ(p.Wait(kLong), 0) << p.Output() << p.Errors();
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Base() { return folder_->File("survey"); }

  static TempDir* folder_;
};

TempDir* Plot::folder_ = nullptr;

TEST_F(Plot, DrawsPicturesOfTheRequestedSize) {
  struct Case {
    std::vector<std::string> args;
    uint32_t width, height;
  } cases[] = {
      {{"--size", "640x480"}, 640, 480},
      {{"--size", "900x300", "--freq", "2970"}, 900, 300},
      {{"--map", "--size", "500x400"}, 500, 400},
      {{"--map", "--size", "700x700", "--freq", "1"}, 700, 700},
  };
  for (const Case& c : cases) {
    // The case's index names each picture so one case cannot pass on another's file.
    const std::string out = dir_.File("picture" + std::to_string(&c - cases) + ".png");
    std::vector<std::string> args{"plot", Base(), "--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(out);
    auto p = Run(args);
    ASSERT_EQ(p->Wait(kLong), 0) << p->Output() << p->Errors();
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(PngSize(out, width, height));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // The recording has a track file, so the profile is drawn along the track.
    EXPECT_NE(p->Output().find("by distance along the track"), std::string::npos) << p->Output();
  }
}

TEST_F(Plot, WritesVectorFormatsAndTheDefaultName) {
  // The format follows the --out extension, and the survey may be named by its base or by its
  // _em.csv file.
  auto svg = Run({"plot", Base() + "_em.csv", "--out", dir_.File("p.svg")});
  ASSERT_EQ(svg->Wait(kLong), 0) << svg->Errors();
  EXPECT_NE(ReadBytes(dir_.File("p.svg")).find("<svg"), std::string::npos);
  auto pdf = Run({"plot", Base(), "--out", dir_.File("p.pdf")});
  ASSERT_EQ(pdf->Wait(kLong), 0) << pdf->Errors();
  EXPECT_EQ(ReadBytes(dir_.File("p.pdf")).rfind("%PDF", 0), 0u);
  // Without --out, the picture is named after the survey: base_profile.png.
  auto png = Run({"plot", Base()});
  ASSERT_EQ(png->Wait(kLong), 0) << png->Errors();
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(PngSize(Base() + "_profile.png", width, height));
  // One frequency's profile never replaces the picture of all of them.
  const std::string all = ReadBytes(Base() + "_profile.png");
  auto one = Run({"plot", Base(), "--freq", "2970"});
  ASSERT_EQ(one->Wait(kLong), 0) << one->Errors();
  EXPECT_TRUE(PngSize(Base() + "_profile_2970Hz.png", width, height));
  EXPECT_EQ(ReadBytes(Base() + "_profile.png"), all);
}

TEST_F(Plot, WithoutTheTrackProfilesFollowTheSequenceAndTheMapIsRefused) {
  const std::string em = ReadBytes(Base() + "_em.csv");
  // Only the measurement file is copied, so this survey has no track and no positions.
  const std::string alone = dir_.Write("alone_em.csv", em);
  auto profiles = Run({"plot", dir_.File("alone"), "--out", dir_.File("alone.png")});
  ASSERT_EQ(profiles->Wait(kLong), 0) << profiles->Errors();
  EXPECT_NE(profiles->Output().find("by sequence number"), std::string::npos);
  auto map = Run({"plot", dir_.File("alone"), "--map", "--out", dir_.File("alone_map.png")});
  // Refused with exit code 1, and no picture is left behind.
  EXPECT_EQ(map->Wait(kLong), 1);
  EXPECT_NE(map->Errors().find("gives no positions"), std::string::npos) << map->Errors();
  EXPECT_FALSE(fs::exists(dir_.File("alone_map.png")));
}

TEST_F(Plot, RefusesMissingEmptyAndDamagedFilesWithAClearError) {
  const std::string header = "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,990Hz_Ip,990Hz_Qd,";
  // Begins with a newline so it can follow a header directly; substr(1) drops it where the file is
  // to start with a measurement line.
  const std::string good = "\n 1,    0,0,0,0,0,     0.000,250.000,60.000,";
  struct Case {
    const char* name;
    const char* file; // nullptr: no file at all
    std::string content;
    const char* error;
  } cases[] = {
      {"missing", nullptr, "", "cannot open"},
      {"empty", "empty", "", "is empty"},
      {"header only", "header", header, "has its column header but no measurement"},
      {"binary", "binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "no measurement file column header"},
      {"no header", "noheader", good.substr(1) + good, "no measurement file column header"},
      {"bad frequency", "badfreq", "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,abcHz_Ip,abcHz_Qd," + good,
       "damaged column header"},
      {"unpaired columns", "unpaired", "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,990Hz_Ip,2970Hz_Qd," + good,
       "damaged column header"},
      {"21 frequencies", "many", [] {
         std::string h = "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,";
         // 21 pairs, one over the 20 frequencies the program takes.
         for (int i = 1; i <= 21; ++i) h += std::to_string(i * 100) + "Hz_Ip," + std::to_string(i * 100) + "Hz_Qd,";
         return h;
       }(), "more than 20 frequencies"},
      {"text instead of numbers", "text", header + "\n 1,abc,0,0,0,0,0.000,250.000,60.000,", "none of its 1 lines"},
      {"infinite values", "inf", header + "\n 1,    0,0,0,0,0,     0.000,inf,nan,", "none of its 1 lines"},
      {"missing pair", "short", header + "\n 1,    0,0,0,0,0,     0.000,250.000,", "none of its 1 lines"},
      {"overlong line", "long", header + "\n" + std::string(100000, '7'), "none of its 1 lines"},
      {"sequence out of range", "range", header + "\n 1,99999999999,0,0,0,0,0.000,250.000,60.000,",
       "none of its 1 lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir_.File(c.file ? c.file : "nothing");
    if (c.file) dir_.Write(std::string(c.file) + "_em.csv", c.content);
    const std::string out = base + ".png";
    auto p = Run({"plot", base, "--out", out});
    EXPECT_EQ(p->Wait(kLong), 1);
    EXPECT_NE(p->Errors().find(c.error), std::string::npos) << p->Errors();
    // Every error starts with the program and command name.
    EXPECT_EQ(p->Errors().rfind("tavsurvey plot: ", 0), 0u) << p->Errors();
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Plot, SkipsDamagedLinesAmongGoodOnesAndSaysSo) {
  std::string em = ReadBytes(Base() + "_em.csv");
  // The position of the newline that ends the second line (the first measurement); the text is
  // inserted before it, adding two damaged lines after that measurement.
  const size_t second = em.find('\n', em.find('\n') + 1);
  em.insert(second, "\n 1,garbage\n\x01\x02\x03");
  dir_.Write("mixed_em.csv", em);
  // A time of 25:99:99 and a latitude of 91 make this line damaged.
  dir_.Write("mixed_track.csv", ReadBytes(Base() + "_track.csv") + "12,34,25:99:99.000,91,0,1,9\n");
  auto p = Run({"plot", dir_.File("mixed"), "--out", dir_.File("mixed.png")});
  ASSERT_EQ(p->Wait(kLong), 0) << p->Errors();
  // The good lines are still plotted, and each file's damaged lines are counted separately.
  EXPECT_NE(p->Errors().find("mixed_em.csv: 2 damaged lines skipped"), std::string::npos) << p->Errors();
  EXPECT_NE(p->Errors().find("mixed_track.csv: 1 damaged lines skipped"), std::string::npos) << p->Errors();
  EXPECT_NE(p->Output().find("by distance along the track"), std::string::npos) << p->Output();
}

// Code 2 marks a usage error found from the arguments alone; code 1 marks a failure met while
// doing the work, such as a missing frequency or a folder that cannot be written.
TEST_F(Plot, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* error;
  } cases[] = {
      {{"plot"}, 2, "needs the survey"},
      {{"plot", Base(), "--size", "10x10"}, 2, "--size takes"},
      {{"plot", Base(), "--size", "axb"}, 2, "--size takes"},
      {{"plot", Base(), "--freq", "1234"}, 1, "no frequency 1234"},
      {{"plot", Base(), "--out", "x.gif"}, 2, "--out takes a picture name ending in .png, .svg or .pdf"},
      {{"plot", Base(), "--out", "/nonexistent-folder/x.png"}, 1, "cannot write"},
      {{"record", "--out", "x"}, 2, "needs --port"},
      {{"record", "--port", "/dev/null", "--out", "x", "--rate", "100"}, 2, "--rate takes"},
      {{"survey"}, 2, "unknown command"},
  };
  for (const Case& c : cases) {
    // The last argument tells the cases apart in a failure message.
    SCOPED_TRACE(c.args.back());
    auto p = Run(c.args);
    EXPECT_EQ(p->Wait(kLong), c.code);
    EXPECT_NE(p->Errors().find(c.error), std::string::npos) << p->Errors();
    // A usage error is one line that says where to look, not the whole text.
    if (c.code == 2) {
      EXPECT_EQ(p->Errors().find("usage:"), std::string::npos) << p->Errors();
      EXPECT_NE(p->Errors().find("(see tavsurvey --help)\n"), std::string::npos) << p->Errors();
    }
  }
}

TEST_F(Plot, HelpAndVersionGoToStandardOutput) {
  auto version = Run({"--version"});
  EXPECT_EQ(version->Wait(kLong), 0);
  // Output is exactly the program name, the build's version and a newline.
  EXPECT_EQ(version->Output(), std::string("tavsurvey ") + TAV_VERSION + "\n");
  auto help = Run({"--help"});
  EXPECT_EQ(help->Wait(kLong), 0);
  EXPECT_EQ(help->Output().rfind("usage: tavsurvey record", 0), 0u) << help->Output();
  // Help goes to standard output only, so it can be piped.
  EXPECT_TRUE(help->Errors().empty()) << help->Errors();
}

TEST_F(Survey, RecordRefusesAPortWithoutAnInstrument) {
  // A pty nobody answers on: the frequencies cannot be read, nothing is logged.
  Pty silent;
  ASSERT_TRUE(silent.Ok());
  auto p = Run({"record", "--port", silent.SlavePath(), "--out", dir_.File("none"), "--seconds", "1"});
  EXPECT_EQ(p->Wait(kLong), 1);
  EXPECT_NE(p->Errors().find("no answer from an instrument"), std::string::npos) << p->Errors();
  // Nothing is created before the instrument answers.
  EXPECT_FALSE(fs::exists(dir_.File("none_em.csv")));
}

} // namespace
