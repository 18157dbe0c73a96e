// tavsurvey's collector without an instrument: measurement lines and fixes
// in, track lines and figures out (losses, damaged lines, survey line and
// mark, pauses, a file that grows while it is read).
#include "collector.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace survey {
namespace {

using tav::test::ReadBytes;
using tav::test::TempDir;

constexpr const char* kHeader = "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,990Hz_Ip,990Hz_Qd,";

// A measurement line as the logger writes it, without its leading line feed.
std::string EmLine(uint32_t seq, int line = 0, int mark = 0, uint32_t mdtm = 1000) {
  char text[128];
  std::snprintf(text, sizeof text, " 1,%5u,%d,%d,255,%u,     2.500,1.500,-1.500,", seq, line, mark, mdtm);
  return text;
}

GPSGGA Gga(uint32_t timeMs, uint8_t quality, float lat, float lon, uint16_t satellites = 7) {
  GPSGGA gga{};
  gga.time = timeMs;
  gga.quality = quality;
  gga.f7 = lat;
  gga.f8 = lon;
  gga.f10 = satellites;
  gga.f11 = 0.9f;    // HDOP
  gga.f13 = 295.25f; // altitude, m
  return gga;
}

// The collector writing its track lines into a file of a fresh folder.
class CollectorRig {
public:
  CollectorRig() : trackPath_(dir_.File("track.csv")), track_(std::fopen(trackPath_.c_str(), "wb")) {
    collector.WriteTrackTo(track_);
    collector.OnLogLine(kHeader);
  }
  ~CollectorRig() {
    if (track_ != nullptr) std::fclose(track_);
  }

  std::string Track() {
    std::fflush(track_);
    return ReadBytes(trackPath_);
  }

  TempDir dir_;
  Collector collector;

private:
  std::string trackPath_;
  std::FILE* track_;
};

struct CountCase {
  const char* name;
  std::vector<std::string> lines;
  uint64_t logged, lost, damaged;
  int line, mark;
};

TEST(Collector, CountsLossesDamageLinesAndMarks) {
  const CountCase cases[] = {
      {"in order", {EmLine(1), EmLine(2), EmLine(3)}, 3, 0, 0, 0, 0},
      {"a gap of two", {EmLine(5), EmLine(8)}, 2, 2, 0, 0, 0},
      {"a pause starts a new line: no loss across it", {EmLine(5, 0), EmLine(40, 1), EmLine(42, 1)}, 3, 1, 0, 1, 0},
      {"an instrument that started again", {EmLine(900), EmLine(1)}, 2, 0, 0, 0, 0},
      {"the same number again", {EmLine(7), EmLine(7)}, 2, 0, 0, 0, 0},
      {"marks follow the last line", {EmLine(1, 0, 0), EmLine(2, 0, 3)}, 2, 0, 0, 0, 3},
      {"damaged lines are counted, not logged",
       {EmLine(1), " 1,abc,0,0,255,1000,2.5,", " 1,2,0,0", " 1,3,0,0,255,1000,nan,", EmLine(4)}, 2, 2, 3, 0, 0},
      {"the rest of another record is no line", {EmLine(1), "  ", "", EmLine(2)}, 2, 0, 0, 0, 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollectorRig rig;
    for (const std::string& line : c.lines) rig.collector.OnLogLine(line);
    EXPECT_EQ(rig.collector.Logged(), c.logged);
    EXPECT_EQ(rig.collector.Lost(), c.lost);
    EXPECT_EQ(rig.collector.Damaged(), c.damaged);
    EXPECT_EQ(rig.collector.Line(), c.line);
    EXPECT_EQ(rig.collector.Mark(), c.mark);
    // One track line per measurement, none for the header or damage.
    const std::string track = rig.Track();
    EXPECT_EQ(uint64_t(std::count(track.begin(), track.end(), '\n')), c.logged) << track;
  }
}

// Each measurement carries the fix that was the latest when it was read.
TEST(Collector, TrackLinesCarryTheLatestFix) {
  CollectorRig rig;
  rig.collector.OnLogLine(EmLine(1, 0, 0, 100));
  Fix fix = FixOf(Gga(3723456, 1, 47.5f, 8.25f));
  fix.dayMs = 1797120000000; // 2026-12-13
  rig.collector.SetFix(fix);
  rig.collector.OnLogLine(EmLine(2, 0, 0, 350));
  rig.collector.SetFix(FixOf(Gga(3724000, 0, 47.5f, 8.25f, 3))); // the receiver lost its fix
  rig.collector.OnLogLine(EmLine(3, 0, 0, 600));
  EXPECT_EQ(rig.Track(), "1,100,,,,0,0,,,\n"
                         "2,350,01:02:03.456,47.5000000,8.2500000,1,7,295.25,0.9,2026-12-13\n"
                         "3,600,,,,0,3,,,\n");
  EXPECT_TRUE(rig.collector.HaveFix());
}

struct FixCase {
  const char* name;
  GPSGGA gga;
  bool valid;
  int quality;
  int satellites;
};

TEST(Collector, FixesThatMakeNoSenseCarryNoPosition) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const FixCase cases[] = {
      {"a GPS fix", Gga(1000, 1, -33.9f, 151.2f), true, 1, 7},
      {"no fix", Gga(1000, 0, -33.9f, 151.2f), false, 0, 7},
      {"quality beyond 9", Gga(1000, 12, -33.9f, 151.2f), false, 0, 7},
      {"latitude beyond the pole", Gga(1000, 1, 90.5f, 151.2f), false, 1, 7},
      {"longitude beyond 180", Gga(1000, 1, 10, -180.5f), false, 1, 7},
      {"no number", Gga(1000, 2, nan, 151.2f), false, 2, 7},
      {"time past midnight", Gga(86400000u, 1, 10, 10), false, 1, 7},
      {"satellites beyond 99", Gga(1000, 1, 10, 10, 4000), true, 1, 99},
  };
  for (const FixCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Fix fix = FixOf(c.gga);
    EXPECT_EQ(fix.valid, c.valid);
    EXPECT_EQ(fix.quality, c.quality);
    EXPECT_EQ(fix.satellites, c.satellites);
  }
}

// The file as the logger writes it: each measurement is answered once its
// fixed columns are there, before the next one begins its line (the last one
// before a pause would otherwise wait for the end of the pause).
TEST(Collector, FollowsAGrowingFile) {
  TempDir dir;
  Collector collector; // reads the file itself, header included
  const std::string track = dir.File("track.csv");
  std::FILE* trackFile = std::fopen(track.c_str(), "wb");
  ASSERT_NE(trackFile, nullptr);
  collector.WriteTrackTo(trackFile);
  const std::string em = dir.File("em.csv");
  std::FILE* log = std::fopen(em.c_str(), "wb");
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(collector.Open(em));
  auto append = [log](const std::string& text) {
    std::fputs(text.c_str(), log);
    std::fflush(log);
  };

  append(kHeader);
  EXPECT_TRUE(collector.Poll());
  EXPECT_EQ(collector.Logged(), 0u);
  append("\n" + EmLine(1).substr(0, 20)); // not all fixed columns yet
  EXPECT_TRUE(collector.Poll());
  EXPECT_EQ(collector.Logged(), 0u);
  append(EmLine(1).substr(20)); // the pairs follow; the line is still open
  EXPECT_TRUE(collector.Poll());
  EXPECT_EQ(collector.Logged(), 1u);
  append(" 1,9,0.0,7,1.250,0.100,0.200,"); // another record continues the line
  append("\n" + EmLine(2));
  EXPECT_TRUE(collector.Poll());
  EXPECT_EQ(collector.Logged(), 2u);
  append("\n" + std::string(20000, '7')); // an overlong line
  append("\n" + EmLine(4));
  EXPECT_TRUE(collector.Finish());
  EXPECT_EQ(collector.Logged(), 3u);
  EXPECT_EQ(collector.Lost(), 1u);
  EXPECT_EQ(collector.Damaged(), 1u);
  std::fclose(log);
  std::fclose(trackFile);
  EXPECT_EQ(ReadBytes(track), "1,1000,,,,0,0,,,\n2,1000,,,,0,0,,,\n4,1000,,,,0,0,,,\n");
}

// A track line that cannot be written makes the next Poll fail once.
TEST(Collector, TrackWriteFailureIsReported) {
  TempDir dir;
  const std::string em = dir.Write("em.csv", std::string(kHeader) + "\n" + EmLine(1) + "\n");
  const std::string trackPath = dir.Write("track.csv", "");
  std::FILE* readOnly = std::fopen(trackPath.c_str(), "rb"); // every write fails
  ASSERT_NE(readOnly, nullptr);
  Collector collector;
  collector.WriteTrackTo(readOnly);
  ASSERT_TRUE(collector.Open(em));
  EXPECT_FALSE(collector.Poll());
  EXPECT_EQ(collector.Logged(), 1u);
  EXPECT_TRUE(collector.Poll());
  std::fclose(readOnly);
}

} // namespace
} // namespace survey

namespace survey {
namespace {

// Track lines of this version and of earlier ones (seven fields) read back;
// a damaged altitude, HDOP or date makes the line damaged.
TEST(TrackLine, ReadsBothFormsAndRefusesDamagedExtras) {
  const struct {
    const char* text;
    bool ok;
    double alt, hdop;
    int64_t dayMs;
  } cases[] = {
      {"2,350,01:02:03.456,47.5000000,8.2500000,1,7,295.25,0.9,2026-12-13", true, 295.25, 0.9, 1797120000000},
      {"2,350,01:02:03.456,47.5000000,8.2500000,1,7", true, NAN, NAN, -1},
      {"2,350,01:02:03.456,47.5000000,8.2500000,1,7,,,", true, NAN, NAN, -1},
      {"1,100,,,,0,0,,,", true, NAN, NAN, -1},
      {"2,350,01:02:03.456,47.5000000,8.2500000,1,7,high,0.9,2026-12-13", false, 0, 0, 0},
      {"2,350,01:02:03.456,47.5000000,8.2500000,1,7,295.25,-1,2026-12-13", false, 0, 0, 0},
      {"2,350,01:02:03.456,47.5000000,8.2500000,1,7,295.25,0.9,2026-02-30", false, 0, 0, 0},
      {"2,350,01:02:03.456,47.5000000,8.2500000,1,7,295.25,0.9", false, 0, 0, 0},
      {"2,350,01:02:03.456,47.5000000,8.2500000,1,7,295.25,0.9,2026-12-13,x", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TrackRow row;
    ASSERT_EQ(ParseTrackLine(c.text, row), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(std::isnan(row.fix.altM), std::isnan(c.alt));
    if (!std::isnan(c.alt)) {
      EXPECT_DOUBLE_EQ(row.fix.altM, c.alt);
    }
    if (!std::isnan(c.hdop)) {
      EXPECT_DOUBLE_EQ(row.fix.hdop, c.hdop);
    }
    EXPECT_EQ(row.fix.dayMs, c.dayMs);
    char text[160];
    const size_t n = FormatTrackLine(text, sizeof text, row);
    ASSERT_GT(n, 0u);
    TrackRow again;
    ASSERT_TRUE(ParseTrackLine(std::string_view(text, n - 1), again));
    EXPECT_EQ(again.fix.dayMs, row.fix.dayMs);
  }
}

// Whole track files as the plot and the export read them.
TEST(TrackFile, ReadsRowsSkipsDamageAndTellsEmptyHeaderlessAndUnreadable) {
  const std::string header = std::string(kTrackHeaderShort) + "\n";
  const std::string row = "2,350,01:02:03.456,47.5000000,8.2500000,1,7\n";
  const struct {
    const char* name;
    const char* content; // nullptr: no file
    size_t limit;
    TrackFile result;
    size_t rows, damaged;
  } cases[] = {
      {"rows, a blank and a damaged line", "*", 10, TrackFile::kRead, 2, 1},
      {"limit reached", "*", 1, TrackFile::kRead, 1, 1},
      {"header only", "h", 10, TrackFile::kRead, 0, 0},
      {"empty", "", 10, TrackFile::kEmpty, 0, 0},
      {"no header", "r", 10, TrackFile::kNoHeader, 0, 0},
      {"missing", nullptr, 10, TrackFile::kUnreadable, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("t_track.csv");
    if (c.content != nullptr) {
      const std::string which = c.content;
      path = dir.Write("t_track.csv", which == "*"   ? header + row + "\n" + "2,x,,\n" + row
                                      : which == "h" ? header
                                      : which == "r" ? row + row
                                                     : which);
    }
    std::vector<TrackRow> rows;
    size_t damaged = 0;
    std::string why;
    EXPECT_EQ(ReadTrack(path, c.limit, rows, &damaged, why), c.result);
    EXPECT_EQ(rows.size(), c.rows);
    EXPECT_EQ(damaged, c.damaged);
    EXPECT_EQ(why.empty(), c.result != TrackFile::kUnreadable) << why;
  }
}

// A fix's date from the host's clock when it is handed in, across midnight.
TEST(TrackLine, FixDayFollowsTheHostsClockAcrossMidnight) {
  constexpr int64_t kDay = 86400000, kDec13 = 1797120000000;
  const struct {
    uint32_t fixUtcMs;
    int64_t nowMs;
    int64_t day;
  } cases[] = {
      {3600000, kDec13 + 3601000, kDec13},            // the same hour
      {86399500, kDec13 + kDay + 200, kDec13},        // just before midnight, handed in just after
      {100, kDec13 + 150, kDec13},                    // just after midnight
      {43200000, kDec13 + 43200000 + 1000, kDec13},   // noon
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixUtcMs);
    EXPECT_EQ(FixDay(c.fixUtcMs, c.nowMs), c.day);
  }
}

} // namespace
} // namespace survey
