// tavsurvey export: surveys written here with known paths and fix faults
// (latency, quality 0, a jump, a gap, midnight), exported by the real
// program and read back with GDAL's own programs (ogrinfo), Python's csv
// module and pyproj, and a survey recorded from the emulator end to end.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "child_process.h"
#include "export_data.h"
#include "geo.h"
#include "grid.h"
#include "pty.h"
#include "survey.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "updater_process.h"

namespace fs = std::filesystem;
using tav::test::FindProgram;
using tav::test::ReadBytes;
using tav::test::TempDir;
using tav::test::UpdaterProcess;

namespace {

// The real program, run as a child process by every export, grid, plot and record test below.
const std::string kProgram = std::string(TAV_BIN_DIR) + "/tavsurvey";
// The wait limit passed to each child process's Wait.
constexpr uint32_t kLong = 60000;

// The synthetic survey: 10 measurements a second walking north at 1 m/s
// from (kLat0, kLon0), 23:59:30 UTC on 2026-05-04 into the next day. Fix j
// (j >= 2) describes second j and arrives with measurement 10j, every third
// one with 10j+3 (300 ms late, as a busy receiver delivers). Fix 8 has quality 0 and a wrong position, fix 14 jumps 111 m, no
// fix arrives for seconds 20 to 29, line 2 starts at measurement 250.
constexpr double kLat0 = 59.9, kLon0 = 10.7;
// 400 measurements at 10 a second cover 40 seconds, seconds 0 to 39 of the survey.
constexpr int kCount = 400;
// Turns the 1 m/s walk north into degrees of latitude, so that one second of walking adds 1/111195
// degree.
constexpr double kMetresPerDegree = 111195.0;
// 23:59:30 is 86370 s, so measurement 300 (second 30) falls exactly on midnight of the next day.
constexpr uint32_t kStartUtcMs = (23 * 3600 + 59 * 60 + 30) * 1000u;

// Where the walker truly is after the given seconds; for example, TrueLat(19) is 59.9 + 19/111195.
double TrueLat(double seconds) { return kLat0 + seconds / kMetresPerDegree; }
std::string Clock(uint32_t ms) {
  // Wraps past midnight: kStartUtcMs + 31000 is 86401000, which becomes 1000 and prints as
  // 00:00:01.000.
  ms %= 86400000u;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u,
                ms % 1000u);
  return text;
}

// Writes base_em.csv with one damaged line and, unless withTrack is false, base_track.csv with one
// row per measurement carrying the latest fix that has arrived.
void WriteSurvey(const TempDir& dir, const std::string& base, bool withTrack = true) {
  // The measurement header has a trailing comma and no newline, because each row below starts with
  // its own newline.
  std::string em = "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,990Hz_Ip,990Hz_Qd,5010Hz_Ip,5010Hz_Qd,";
  std::string track = "seq,mdtm_ms,utc,latitude,longitude,quality,satellites\n";
  // Empty time and position with quality 0 and 0 satellites: the track cells for measurements
  // before any fix has arrived.
  std::string fix = ",,,0,0";
  char line[256];
  for (int i = 0; i < kCount; ++i) {
    const uint32_t mdtm = 5000u + 100u * uint32_t(i);
    const int j = i / 10;
    // The fix of second j arrives at measurement 10j, or at 10j+3 when j is a multiple of 3. For
    // example, fix 4 arrives at 40 and fix 3 at 33. Fixes for seconds 0 and 1 never arrive.
    if (i >= 20 && i % 10 == (j % 3 == 0 ? 3 : 0)) {
      // For seconds 20 to 29 `fix` keeps fix 19's text, so those track rows repeat a stale fix.
      if (j < 20 || j >= 30) {
        double lat = TrueLat(j), lon = kLon0;
        int quality = 1;
        // Fix 8 is offset by 0.002 degree, about 222 m, with quality 0; it holds until fix 9
        // arrives at measurement 93.
        if (j == 8) {
          quality = 0;
          lat += 0.002;
        }
        // About 111 m north; it holds until fix 15 arrives at measurement 153.
        if (j == 14) lat += 0.001;
        // The fix carries the time of the second it describes, not of the measurement it arrives
        // with.
        std::snprintf(line, sizeof line, "%s,%.7f,%.7f,%d,9", Clock(kStartUtcMs + 1000u * uint32_t(j)).c_str(), lat,
                      lon, quality);
        fix = line;
      }
    }
    std::snprintf(line, sizeof line, "\n 1, %d, %d, %d, 0, %u, 0.25, %.2f, %.2f, %.2f, %.2f", i, i < 250 ? 1 : 2,
                  i == 100 ? 1 : 0, mdtm, 10 + i * 0.01, -2.5, 20 + i * 0.01, -5.25);
    em += line;
    // A truncated row after seq 50 with seq 51, which the next good row also uses. The loader must
    // skip it and count it as the one damaged line.
    if (i == 50) em += "\n 1, 51, 1, 0, 0, x";
    // Every good measurement gets a track row keyed by seq and mdtm; the damaged row gets none.
    track += std::to_string(i) + "," + std::to_string(mdtm) + "," + fix + "\n";
  }
  dir.Write(base + "_em.csv", em);
  if (withTrack) dir.Write(base + "_track.csv", track);
}

struct Result {
  int code = -1;
  std::string out, err;
};

// The lock file lives in the survey folder, which is why Leftovers ignores the name "lock".
Result RunProgram(const std::string& program, const std::vector<std::string>& args, const TempDir& dir) {
  UpdaterProcess p(program, args, dir.File("lock"));
  Result r;
  r.code = p.Wait(kLong);
  r.out = p.Output();
  r.err = p.Errors();
  return r;
}

// Prepends the export subcommand; args is taken by value so the caller's vector stays unchanged.
Result Export(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "export");
  return RunProgram(kProgram, args, dir);
}

// A CSV file as rows of cells keyed by the header.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::map<std::string, std::string>> rows;
};

// Splits on every comma with no quoting, which is enough for the files these tests produce. An
// empty file gives a table with no columns and no rows.
Table ReadCsv(const std::string& path) {
  Table t;
  std::istringstream in(ReadBytes(path));
  std::string line;
  auto split = [](const std::string& text) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream s(text);
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    // getline drops a final empty cell, so "a,b," would yield only two cells; this adds the third.
    if (!text.empty() && text.back() == ',') cells.push_back("");
    return cells;
  };
  if (!std::getline(in, line)) return t;
  t.columns = split(line);
  while (std::getline(in, line)) {
    const auto cells = split(line);
    // A row whose cell count differs from the header fails the test, but is still kept with the
    // cells that fit.
    EXPECT_EQ(cells.size(), t.columns.size()) << line;
    auto& row = t.rows.emplace_back();
    for (size_t i = 0; i < cells.size() && i < t.columns.size(); ++i) row[t.columns[i]] = cells[i];
  }
  return t;
}

// Files in the folder other than the survey's own.
std::vector<std::string> Leftovers(const TempDir& dir) {
  // The tests use this to prove that a run created only the expected outputs and no temporary or
  // partial files.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.find("_em.csv") == std::string::npos && name.find("_track.csv") == std::string::npos && name != "lock")
      names.push_back(name);
  }
  return names;
}

// UTM zones as EPSG 326zz (north) or 327zz (south). The cases cover the zone-32 widening over
// south-west Norway (60.5, 4.5), its limits at 56 degrees, 64 degrees and 3 degrees east, the
// Svalbard zones from 72 degrees north (72.0 versus 71.9), and both ends of the longitude range.
TEST(Zones, UtmZoneOfTheSurveyCentreWithTheNorwayAndSvalbardExceptions) {
  struct Case {
    double lat, lon;
    int epsg;
  } cases[] = {
      {59.9, 10.7, 32632},  {60.5, 4.5, 32632},  {56.0, 2.9, 32631},  {64.1, 4.5, 32631},
      {78.2, 15.6, 32633},  {78.0, 8.0, 32631},  {79.0, 25.0, 32635}, {80.0, 40.0, 32637},
      {72.0, 9.0, 32633},   {71.9, 9.0, 32632},  {-33.9, 18.4, 32734}, {40.0, -3.7, 32630},
      {0.0, -180.0, 32601}, {-1.0, 179.99, 32760},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lat) + "," + std::to_string(c.lon));
    EXPECT_EQ(survey::UtmEpsg(c.lat, c.lon), c.epsg);
  }
}

TEST(Stations, PositionsFollowTheFixTimesNotTheirArrivalAndNeverBridgeAGap) {
  TempDir dir;
  WriteSurvey(dir, "s");
  survey::LoadOptions options;
  // Day 20578 after the epoch, given in milliseconds.
  options.dateOverrideMs = int64_t(20578) * 86400000; // 2026-05-05
  survey::StationSet set;
  std::string why;
  ASSERT_TRUE(survey::LoadStations(dir.File("s_em.csv"), dir.File("s_track.csv"), options, set, why)) << why;
  // All 400 good rows become stations and the damaged row does not.
  ASSERT_EQ(set.stations.size(), size_t(kCount));
  EXPECT_EQ(set.damagedEm, 1u);
  const double fix19 = TrueLat(19);
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE("measurement " + std::to_string(i));
    const survey::Station& s = set.stations[size_t(i)];
    const double seconds = i / 10.0;
    // Measurement 0 lies at 23:59:30 on the day before the override, and each following
    // measurement is 100 ms later, so times run on across midnight without wrapping.
    EXPECT_EQ(s.utcMs, options.dateOverrideMs - 86400000 + int64_t(kStartUtcMs) + 100 * i);
    // The first fix arrives at measurement 20 and describes second 2, which is also measurement
    // 20.
    if (i < 20) { // before the first fix's own time
      EXPECT_FALSE(s.hasPosition);
      EXPECT_TRUE(s.flags & survey::kFlagNoFix);
      continue;
    }
    ASSERT_TRUE(s.hasPosition);
    EXPECT_EQ(s.lon, kLon0);
    // Fix 14 (second 14, measurement 140) is replaced only at fix 15's time, and fix 15 arrives at
    // 153, so measurements 140 to 152 carry the jump flag. Fix 8 flags 80 to 92 the same way. That
    // makes 13 stations each.
    const bool jump = i >= 140 && i < 153, quality0 = i >= 80 && i < 93; // until the next fix arrives
    EXPECT_EQ(bool(s.flags & survey::kFlagJump), jump);
    EXPECT_EQ(bool(s.flags & survey::kFlagQuality0), quality0);
    // After fix 19 (measurement 190) the next fix describes second 30, so 191 to 299 are held at
    // fix 19. After fix 39 (measurement 390) none follows, so 391 to 399 are held as well: 109 and
    // 9 stations.
    const bool held = (i > 190 && i < 300) || i > 390;
    EXPECT_EQ(bool(s.flags & survey::kFlagNoFixAfter), held);
    if (held) {
      EXPECT_NEAR(s.lat, i < 300 ? fix19 : TrueLat(39), 1e-7); // the last fix as it was, not an invented path
    } else {
      // Interpolating by fix time gives measurement 35 halfway between fix 3 and fix 4, even
      // though fix 3 arrived at 33.
      EXPECT_NEAR(s.lat, TrueLat(seconds), 1e-7) /* the track keeps 7 decimals */ << "off by " << (s.lat - TrueLat(seconds)) * kMetresPerDegree << " m";
    }
  }
}

TEST(Stations, AFixWhoseTimeDisagreesWithItsArrivalIsNotUsed) {
  TempDir dir;
  WriteSurvey(dir, "s");
  // Fix 33 (second 00:00:03) claims 3.5 s later: it would pull the stations
  // around second 36.5 back by 3.5 m.
  std::string track = ReadBytes(dir.File("s_track.csv"));
  size_t replaced = 0;
  // Second 3 after midnight is fix 33, which appears in track rows 333 to 339. After it is
  // rewritten the text no longer matches, so the search does not loop even though `at` is not
  // advanced.
  for (size_t at = 0; (at = track.find(",00:00:03.000,", at)) != std::string::npos; ++replaced)
    track.replace(at, 14, ",00:00:06.500,");
  ASSERT_GT(replaced, 0u);
  dir.Write("s_track.csv", track);
  survey::LoadOptions options;
  options.dateOverrideMs = int64_t(20578) * 86400000;
  survey::StationSet set;
  std::string why;
  ASSERT_TRUE(survey::LoadStations(dir.File("s_em.csv"), dir.File("s_track.csv"), options, set, why)) << why;
  // Every station from the gap's end to the last fix must still match the true path, so the
  // rewritten fix must be dropped rather than interpolated.
  for (int i = 300; i < 390; ++i) {
    SCOPED_TRACE("measurement " + std::to_string(i));
    const survey::Station& s = set.stations[size_t(i)];
    ASSERT_TRUE(s.hasPosition);
    EXPECT_NEAR(s.lat, TrueLat(i / 10.0), 1e-7);
  }
}

class ExportFiles : public ::testing::Test {
protected:
  // Each test gets a fresh copy of the synthetic survey in its own folder.
  void SetUp() override { WriteSurvey(dir_, "s"); }
  std::string Base() const { return dir_.File("s"); }
  TempDir dir_;
};

TEST_F(ExportFiles, GeoPackageReadsBackThroughOgrinfo) {
  const std::string ogrinfo = FindProgram({"ogrinfo"});
  if (ogrinfo.empty()) GTEST_SKIP() << "no ogrinfo (gdal-bin)";
  // Survey centre 59.9 N 10.7 E lies in UTM zone 32N, so the default system is EPSG:32632.
  const Result r = Export(dir_, {Base(), "--date", "2026-05-05"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("EPSG:32632"), std::string::npos) << r.out;
  // The message comes from the one damaged row that WriteSurvey writes.
  EXPECT_NE(r.err.find("1 damaged lines skipped"), std::string::npos) << r.err;
  const Result info = RunProgram(ogrinfo, {"-so", "-al", dir_.File("s.gpkg")}, dir_);
  ASSERT_EQ(info.code, 0) << info.err;
  // Two line features for line numbers 1 and 2, and one station per good measurement.
  for (const char* expected :
       {"Layer name: stations", "Feature Count: 400", "Layer name: lines", "Feature Count: 2", "ID[\"EPSG\",32632]",
        "FREQUENCIES_HZ=990,5010", "PROGRAM=tavsurvey", "seq: Integer64", "time_utc: DateTime", "gps_quality: Integer",
        "hdop: Real", "flag: Integer", "I_990: Real", "Q_990: Real", "I_5010: Real", "Q_5010: Real", "length_m: Real"}) {
    SCOPED_TRACE(expected);
    EXPECT_NE(info.out.find(expected), std::string::npos) << info.out;
  }
  // Measurement 300 is 30 s after 23:59:30, which is midnight of 2026-05-05. Its quadrature is the
  // constant -5.25.
  const Result rows = RunProgram(
      ogrinfo, {"-q", dir_.File("s.gpkg"), "-sql", "SELECT seq, time_utc, flag, Q_5010 FROM stations WHERE seq = 300"},
      dir_);
  EXPECT_NE(rows.out.find("2026/05/05 00:00:00"), std::string::npos) << rows.out;
  EXPECT_NE(rows.out.find("flag (Integer) = 0"), std::string::npos) << rows.out; // on fix 30 after the gap
  EXPECT_NE(rows.out.find("Q_5010 (Real) = -5.25"), std::string::npos) << rows.out;
  const Result flagged = RunProgram(
      ogrinfo, {"-q", dir_.File("s.gpkg"), "-sql", "SELECT COUNT(*) AS n FROM stations WHERE flag & 8 != 0"}, dir_);
  // 13 matches the size of either flagged run, 80–92 or 140–152.
  EXPECT_NE(flagged.out.find("n (Integer) = 13"), std::string::npos) << flagged.out;
  EXPECT_TRUE(Leftovers(dir_) == std::vector<std::string>{"s.gpkg"});
}

TEST_F(ExportFiles, CsvCoordinatesAgreeWithPyprojAndTheBytesIgnoreTheLocale) {
  const Result r = Export(dir_, {Base(), "--format", "csv", "--date", "2026-05-05"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Table t = ReadCsv(dir_.File("s.csv"));
  const std::vector<std::string> head = {"seq", "line", "mark", "time_utc", "lat", "lon", "x", "y", "alt_m",
                                         "gps_quality", "satellites", "hdop", "flag", "I_990", "Q_990", "I_5010",
                                         "Q_5010"};
  EXPECT_EQ(t.columns, head);
  ASSERT_EQ(t.rows.size(), size_t(kCount));
  // Row 0 comes before the first fix, so its projected cells are empty and its flag is 1.
  EXPECT_EQ(t.rows[0].at("x"), "");            // no fix yet: empty cells
  EXPECT_EQ(t.rows[0].at("flag"), "1");
  EXPECT_EQ(t.rows[0].at("time_utc"), "2026-05-04T23:59:30.000Z");
  EXPECT_EQ(t.rows[100].at("mark"), "1");
  // 10 + 100 × 0.01 is written as 11, with no trailing zeros.
  EXPECT_EQ(t.rows[100].at("I_990"), "11");
  EXPECT_EQ(t.rows[260].at("line"), "2");
  EXPECT_NE(ReadBytes(dir_.File("s.prj")).find("UTM_Zone_32N"), std::string::npos);

  // An independent transformation of every positioned station.
  const std::string python = "/usr/bin/python3";
  // Reprojects each row's lat/lon with pyproj and prints how many rows it checked and the largest
  // difference from the exported x and y.
  const char* script = R"(import csv, sys
from pyproj import Transformer
t = Transformer.from_crs("EPSG:4326", "EPSG:32632", always_xy=True)
n = worst = 0
for row in csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")):
    if row["x"] == "": continue
    x, y = t.transform(float(row["lon"]), float(row["lat"]))
    worst = max(worst, abs(x - float(row["x"])), abs(y - float(row["y"])))
    n += 1
print("checked", n, "worst %.4f" % worst)
)";
  // The column and header checks above have already run before this skip.
  if (!fs::exists(python) || RunProgram(python, {"-c", "import pyproj"}, dir_).code != 0) {
    GTEST_SKIP() << "no python3-pyproj";
  }
  const Result check = RunProgram(python, {"-c", script, dir_.File("s.csv")}, dir_);
  ASSERT_EQ(check.code, 0) << check.err;
  // 380 is 400 stations minus the 20 before the first fix.
  EXPECT_NE(check.out.find("checked 380 "), std::string::npos) << check.out;
  double worst = 1;
  // Reads the number after "worst " (6 characters). `worst` starts at 1, so a failed parse fails
  // the check below.
  std::sscanf(check.out.c_str() + check.out.find("worst") + 6, "%lf", &worst);
  EXPECT_LT(worst, 0.01) << check.out; // metres: rounding of the written coordinates only

  // The same bytes under a decimal-comma locale.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  std::setlocale(LC_ALL, "C");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  const Result comma = Export(dir_, {Base(), "--format", "csv", "--date", "2026-05-05", "--out", dir_.File("de.csv")});
  // Removed before the assertion, so a failure does not leave the variable set for later tests.
  unsetenv("LC_ALL");
  ASSERT_EQ(comma.code, 0) << comma.err;
  EXPECT_EQ(ReadBytes(dir_.File("de.csv")), ReadBytes(dir_.File("s.csv")));
}

TEST_F(ExportFiles, EmagpyAndKmlLayouts) {
  // The coil, spacing and height go into each emagpy column name, together with the frequency.
  Result r = Export(dir_, {Base(), "--format", "emagpy", "--coil", "HCP", "--spacing", "1.66", "--height", "0.2"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Table t = ReadCsv(dir_.File("s_emagpy.csv"));
  const std::vector<std::string> head = {"x", "y", "elevation", "HCP1.66f990h0.2_inph", "HCP1.66f990h0.2_quad",
                                         "HCP1.66f5010h0.2_inph", "HCP1.66f5010h0.2_quad"};
  EXPECT_EQ(t.columns, head);
  // Only unflagged stations: none before the first fix, in the gap, at the jump or quality 0.
  EXPECT_EQ(t.rows.size(), size_t(380 - 13 - 13 - 109 - 9));
  ASSERT_FALSE(t.rows.empty());
  // The log's -5.25 divided by 1000.
  EXPECT_EQ(t.rows[0].at("HCP1.66f5010h0.2_quad"), "-0.00525"); // ppt

  // Looked up before the KML export so that the KML byte check still runs when ogrinfo is absent.
  const std::string ogrinfo = FindProgram({"ogrinfo"});
  r = Export(dir_, {Base(), "--format", "kml"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("EPSG:4326"), std::string::npos);
  const std::string kml = ReadBytes(dir_.File("s.kml"));
  EXPECT_NE(kml.find("<IconStyle>"), std::string::npos);
  if (ogrinfo.empty()) GTEST_SKIP() << "no ogrinfo";
  const Result info = RunProgram(ogrinfo, {"-so", "-al", dir_.File("s.kml")}, dir_);
  EXPECT_NE(info.out.find("Layer name: lines"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Layer name: stations"), std::string::npos) << info.out;
  // The KML station count must equal the emagpy row count, so the KML file holds the same
  // unflagged stations.
  EXPECT_NE(info.out.find("Feature Count: " + std::to_string(t.rows.size())), std::string::npos) << info.out;
}

TEST(ExportRefusals, BadInputGetsAClearMessageAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    // Each case runs in its own folder and must leave no output files there.
    const char* em;    // nullptr: no file; "*": the good survey
    bool track;
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {"missing log", nullptr, false, {}, 1, "no measurement file"},
      {"empty log", "", false, {}, 1, "is empty"},
      {"header only", "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,990Hz_Ip,990Hz_Qd,", false, {}, 1, "no measurement"},
      {"no track", "*", false, {}, 1, "plot without --map"},
      {"emagpy without coil", "*", true, {"--format", "emagpy"}, 1, "--coil HCP|VCP --spacing M --height M"},
      {"csv not named .csv", "*", true, {"--format", "csv", "--out", "x.txt"}, 1, "ends in .csv"},
      {"unknown system", "*", true, {"--epsg", "999999"}, 1, "unknown coordinate system"},
      {"unknown format", "*", true, {"--format", "shp"}, 2, "--format takes"},
      {"unknown frequency", "*", true, {"--format", "kml", "--freq", "777"}, 1, "no frequency 777"},
      {"no such folder", "*", true, {"--format", "csv", "--out", "/nonexistent-tav/x.csv"}, 1, "no folder /nonexistent-tav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.em != nullptr) {
      if (std::string(c.em) == "*") WriteSurvey(dir, "s", c.track);
      else dir.Write("s_em.csv", c.em);
    }
    std::vector<std::string> args = {dir.File("s")};
    // "x.txt" is placed inside the case's folder so that a file written in spite of the refusal
    // would show up in Leftovers.
    for (std::string a : c.args) args.push_back(a == "x.txt" ? dir.File(a) : a);
    const Result r = Export(dir, args);
    // Code 2 marks an unknown option value; code 1 marks input the program cannot use.
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

TEST_F(ExportFiles, AnExistingOutputIsReplacedOnlyWithForce) {
  const std::string out = dir_.Write("s.gpkg", "mine");
  Result r = Export(dir_, {Base()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(out), "mine");
  dir_.Write("s.prj", "mine");
  // s.csv does not exist, but the run is still refused because s.prj, which it also writes, does.
  r = Export(dir_, {Base(), "--format", "csv"}); // its .prj would be replaced
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists(dir_.File("s.csv")));
  r = Export(dir_, {Base(), "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The first 15 bytes of a real GeoPackage differ from "mine".
  EXPECT_NE(ReadBytes(out).substr(0, 15), "mine");
  EXPECT_NE(r.out.find("modification time"), std::string::npos) << r.out; // no --date: said where the date came from
}

// Recorded from the emulator through the library, then exported.
TEST(ExportRecorded, EveryRecordedMeasurementBecomesAStation) {
  const std::string ogrinfo = FindProgram({"ogrinfo"});
  if (ogrinfo.empty()) GTEST_SKIP() << "no ogrinfo";
  TempDir dir;
  tavsim::Instrument::Options options;
  // 50 measurements a second over the 3 s recording.
  options.streamRateHz = 50;
  tavsim::Instrument sim(options);
  ASSERT_TRUE(sim.Start());
  const Result rec = RunProgram(kProgram, {"record", "--port", sim.PortPath(), "--out", dir.File("r"), "--seconds", "3"}, dir);
  ASSERT_EQ(rec.code, 0) << rec.out << rec.err;
  size_t lines = 0;
  // Newlines in the recorded measurement file, which the station count must equal.
  for (char ch : ReadBytes(dir.File("r_em.csv"))) lines += ch == '\n';
  const Result r = Export(dir, {dir.File("r")});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const Result info = RunProgram(ogrinfo, {"-so", dir.File("r.gpkg"), "stations"}, dir);
  EXPECT_NE(info.out.find("Feature Count: " + std::to_string(lines)), std::string::npos) << info.out;
  // The track records the fix's altitude, HDOP and date: 3-D points, the
  // emulator's heights (295 m), and dates from the track, not the file's time.
  EXPECT_NE(info.out.find("Geometry: 3D Point"), std::string::npos) << info.out;
  EXPECT_NE((r.out + r.err).find("dates from the track file"), std::string::npos) << r.out << r.err;
  const Result rows = RunProgram(ogrinfo, {"-q", "-sql", "SELECT MIN(alt_m), MAX(hdop) FROM stations", dir.File("r.gpkg")}, dir);
  // A prefix match on 29, so any minimum from 290 to 299.x passes.
  EXPECT_NE(rows.out.find("MIN(alt_m) (Real) = 29"), std::string::npos) << rows.out;
  const size_t hdop = rows.out.find("MAX(hdop) (Real) = ");
  ASSERT_NE(hdop, std::string::npos) << rows.out;
  // 19 is the length of "MAX(hdop) (Real) = ".
  EXPECT_NEAR(std::stod(rows.out.substr(hdop + 19)), 0.9, 0.3) << rows.out; // the emulator's 0.9 +- noise
}


// The emulator's area survey written as the recorder would at 10 measurements
// a second: the true path and ground of tavsim::Survey, GPS with centimetres
// of noise, fixes late now and then, a quality-0 fix and one jump; the crew
// pauses at each turn, so every line has its number. The last five lines
// are walked only over their southern half (a gap in the north-east).
void WriteArea(const TempDir& dir, const std::string& base) {
  std::string em = "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,990Hz_Ip,990Hz_Qd,9990Hz_Ip,9990Hz_Qd,";
  std::string track = "seq,mdtm_ms,utc,latitude,longitude,quality,satellites\n";
  // A fixed seed makes every noise value, and so the whole file, the same on each run.
  tavsim::Rng rng(7);
  // Converts metres east to degrees of longitude at the area's latitude.
  const double cosLat = std::cos(tavsim::kAreaLat * 3.14159265358979 / 180.0);
  const double metres = 111320.0;
  // The time for one line plus its turn, so that `line` counts whole periods and `along` is the
  // time into the current period.
  const double period = tavsim::kAreaLength + tavsim::kAreaSpacing;
  std::string fix = ",,,0,0";
  char text[256];
  int fixes = 0;
  uint32_t seq = 0;
  for (int k = 0; k < int(tavsim::AreaDuration() * 10); ++k) {
    const double t = k / 10.0;
    const int line = int(t / period);
    const double along = t - line * period;
    double east = 0, north = 0;
    tavsim::Survey::AreaPosition(t, east, north);
    // A fix for each whole second, arriving 300 ms late in every fourth second.
    if (k % 10 == (k / 10 % 4 == 0 ? 3 : 0)) { // the fix of second k/10, some 300 ms late
      double fe = 0, fn = 0;
      // The fix uses the position of its own second, not of its arrival.
      tavsim::Survey::AreaPosition(k / 10, fe, fn);
      fe += 0.02 * rng.Gauss();
      fn += 0.02 * rng.Gauss();
      ++fixes;
      // The 455th fix is 9 m east.
      if (fixes == 455) fe += 9.0;
      std::snprintf(text, sizeof text, "%s,%.7f,%.7f,%d,9", Clock(kStartUtcMs + 1000u * uint32_t(k / 10)).c_str(),
                    tavsim::kAreaLat + fn / metres, tavsim::kAreaLon + fe / (metres * cosLat), fixes % 97 == 0 ? 0 : 1);
      fix = text;
    }
    // No measurements are written while turning, but fixes still update `fix` during the turn.
    if (along > tavsim::kAreaLength) continue; // turning: paused
    // Line numbers 16 and up keep only their southern half.
    if (line >= 15 && north > tavsim::kAreaLength / 2) continue;
    // mdtm follows k, so skipped times leave gaps in it while seq counts only the rows written.
    const uint32_t mdtm = 5000u + 100u * uint32_t(k);
    const IQPair a = tavsim::Survey::AreaResponse(east, north, 990), b = tavsim::Survey::AreaResponse(east, north, 9990);
    std::snprintf(text, sizeof text, "\n 1, %u, %d, 0, 0, %u, 0.25, %.3f, %.3f, %.3f, %.3f", seq, line + 1, mdtm,
                  a.ip + 0.5 * rng.Gauss(), a.qd + 0.5 * rng.Gauss(), b.ip + 0.5 * rng.Gauss(), b.qd + 0.5 * rng.Gauss());
    em += text;
    track += std::to_string(seq) + "," + std::to_string(mdtm) + "," + fix + "\n";
    ++seq;
  }
  dir.Write(base + "_em.csv", em);
  dir.Write(base + "_track.csv", track);
}

struct Raster {
  int width = 0, height = 0;
  double transform[6] = {};
  std::vector<float> values;
  double nodata = 0;
  std::string description;
};

// Reads one band as Float32 in row-major order (row × width + col), together with its
// geotransform, nodata value and description. Returns false if the file does not open or the read
// fails.
bool ReadBand(const std::string& path, int band, Raster& r) {
  GDALAllRegister();
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (ds == nullptr) return false;
  r.width = ds->GetRasterXSize();
  r.height = ds->GetRasterYSize();
  ds->GetGeoTransform(r.transform);
  GDALRasterBand* b = ds->GetRasterBand(band);
  r.values.resize(size_t(r.width) * size_t(r.height));
  const bool ok = b->RasterIO(GF_Read, 0, 0, r.width, r.height, r.values.data(), r.width, r.height, GDT_Float32, 0, 0,
                              nullptr) == CE_None;
  r.nodata = b->GetNoDataValue();
  r.description = b->GetDescription();
  GDALClose(ds);
  return ok;
}

class Area : public ::testing::Test {
protected:
  // Written once and shared by every Area test, so tests that write outputs into this folder pass
  // --force.
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    WriteArea(*folder_, "area");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Base() { return folder_->File("area"); }
  static TempDir* folder_;
};

TempDir* Area::folder_ = nullptr;

TEST_F(Area, TheLineSpacingIsEstimatedFromTheData) {
  survey::LoadOptions options;
  survey::StationSet set;
  std::string why;
  ASSERT_TRUE(survey::LoadStations(Base() + "_em.csv", Base() + "_track.csv", options, set, why)) << why;
  survey::Projection p;
  ASSERT_TRUE(p.Open(32632, why)) << why;
  std::vector<double> x, y;
  std::vector<int> line, one;
  for (const survey::Station& s : set.stations) {
    if (!s.hasPosition) continue;
    double px = 0, py = 0;
    // All stations are projected into zone 32N so that the spacing is measured in metres.
    ASSERT_TRUE(p.Forward(s.lon, s.lat, px, py));
    x.push_back(px);
    y.push_back(py);
    line.push_back(s.line);
    one.push_back(1);
  }
  EXPECT_NEAR(survey::LineSpacing(x, y, line), tavsim::kAreaSpacing, 0.1);
  // With every station given the same line number, the spacing cannot be estimated and comes back
  // as 0.0.
  EXPECT_EQ(survey::LineSpacing(x, y, one), 0.0); // one line number: not known
}

TEST_F(Area, EachBuriedTargetIsTheExtremeOfItsBandWhereTheEmulatorPlacedIt) {
  const std::string out = folder_->File("q.tif");
  const Result r = RunProgram(kProgram, {"grid", Base(), "--out", out, "--freq", "990", "--component", "Q", "--date",
                                         "2026-05-05", "--force"}, *folder_);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // With no --cell or --radius the program reports the spacing it estimated and the cell and
  // radius it then used.
  EXPECT_NE(r.out.find("line spacing 2.0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cells of 0.5 m, invdist, radius 4.0"), std::string::npos) << r.out;

  const std::string gdalinfo = FindProgram({"gdalinfo"});
  if (!gdalinfo.empty()) {
    const Result info = RunProgram(gdalinfo, {out}, *folder_);
    for (const char* expected : {"Driver: GTiff/GeoTIFF", "ID[\"EPSG\",32632]", "Pixel Size = (0.500000000000000,-0.500000000000000)",
                                
                                 "Band 1 Block=", "Type=Float32", "Description = Q 990 Hz (ppm)", "NoData Value=-9999"}) {
      SCOPED_TRACE(expected);
      EXPECT_NE(info.out.find(expected), std::string::npos) << info.out;
    }
  }

  Raster grid;
  ASSERT_TRUE(ReadBand(out, 1, grid));
  EXPECT_EQ(grid.nodata, -9999.0);
  EXPECT_LT(grid.transform[5], 0); // north-up
  survey::Projection p;
  std::string why;
  ASSERT_TRUE(p.Open(32632, why));
  double x0 = 0, y0 = 0;
  ASSERT_TRUE(p.Forward(tavsim::kAreaLon, tavsim::kAreaLat, x0, y0));
  // The area's east and north offsets are measured from the projected kAreaLon/kAreaLat.
  // transform[5] is negative, so rows increase southwards; for example, a point 10 m east of the
  // left edge with 0.5 m cells is column 20.
  auto cellOf = [&](double east, double north, int& col, int& row) {
    col = int(std::floor((x0 + east - grid.transform[0]) / grid.transform[1]));
    row = int(std::floor((y0 + north - grid.transform[3]) / grid.transform[5]));
  };
  // Cells outside the grid read as -9999, the same as nodata, so the search below skips them.
  auto value = [&](int col, int row) {
    return col < 0 || row < 0 || col >= grid.width || row >= grid.height ? -9999.0f
                                                                        : grid.values[size_t(row) * grid.width + col];
  };
  for (const tavsim::AreaTarget& target : tavsim::Survey::AreaTargets()) {
    SCOPED_TRACE("target at " + std::to_string(target.east) + " E " + std::to_string(target.north) + " N");
    // The largest value within 6 m (three line spacings) of the target.
    int tc = 0, tr = 0;
    cellOf(target.east, target.north, tc, tr);
    // 6 m in cells, which is 12 at 0.5 m.
    const int reach = int(6.0 / grid.transform[1]);
    float best = -1e30f;
    int bc = -1, br = -1;
    for (int row = tr - reach; row <= tr + reach; ++row)
      for (int col = tc - reach; col <= tc + reach; ++col)
        if (value(col, row) != -9999.0f && value(col, row) > best) {
          best = value(col, row);
          bc = col;
          br = row;
        }
    ASSERT_GE(bc, 0);
    // Converts the column and row offsets back to metres; the negative row size does not matter
    // once squared.
    const double distance = std::hypot((bc - tc) * grid.transform[1], (br - tr) * grid.transform[5]);
    EXPECT_LE(distance, tavsim::kAreaSpacing) << "peak " << best << " ppm";
  }
  // Inside the walked area there are values; north of the short lines, none.
  int col = 0, row = 0;
  cellOf(20, 30, col, row);
  EXPECT_NE(value(col, row), -9999.0f);
  // North of the short lines' southern halves, where no measurement was written.
  cellOf(37, 55, col, row);
  // Checks that the point is not off the grid's east or north edge, where value() would return
  // -9999 in any case.
  ASSERT_TRUE(col < grid.width && row >= 0);
  EXPECT_EQ(value(col, row), -9999.0f) << "no extrapolation across the gap";
}

TEST_F(Area, GridBandsAreDescribedAndTheBytesIgnoreTheLocale) {
  const std::string a = folder_->File("all.tif"), b = folder_->File("all_de.tif");
  Result r = RunProgram(kProgram, {"grid", Base(), "--out", a, "--cell", "1", "--algorithm", "linear", "--force"}, *folder_);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const char* names[] = {"I 990 Hz (ppm)", "Q 990 Hz (ppm)", "I 9990 Hz (ppm)", "Q 9990 Hz (ppm)"};
  for (int band = 1; band <= 4; ++band) {
    Raster raster;
    ASSERT_TRUE(ReadBand(a, band, raster));
    EXPECT_EQ(raster.description, names[band - 1]);
  }
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  std::setlocale(LC_ALL, "C");
  // The same child-only locale switch as in the CSV test.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  r = RunProgram(kProgram, {"grid", Base(), "--out", b, "--cell", "1", "--algorithm", "linear", "--force"}, *folder_);
  unsetenv("LC_ALL");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadBytes(a), ReadBytes(b));
}

TEST_F(Area, TheMapDrawsTheGridUnderTheTrack) {
  Result r = RunProgram(kProgram, {"plot", Base(), "--map", "--out", folder_->File("map.png")}, *folder_);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("gridded: cell 0.5 m, inverse distance within 4.0 m (line spacing 2.0"), std::string::npos)
      << r.out;
  EXPECT_GT(fs::file_size(folder_->File("map.png")), 1000u);
  // One line walked back and forth along the same path: no grid, the map as before.
  TempDir dir;
  WriteSurvey(dir, "s");
  // WriteSurvey walks both lines along one path, so no spacing exists and the map is drawn without
  // a grid.
  r = RunProgram(kProgram, {"plot", dir.File("s"), "--map"}, dir);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("gridded"), std::string::npos) << r.out;
}

TEST(GridRefusals, BadInputGetsAClearMessage) {
  TempDir dir;
  WriteSurvey(dir, "s"); // two lines along the same path: no spacing
  // The same single path means no spacing can be estimated, so cell and radius must be given.
  Result r = RunProgram(kProgram, {"grid", dir.File("s")}, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("give --cell and --radius"), std::string::npos) << r.err;
  r = RunProgram(kProgram, {"grid", dir.File("s"), "--cell", "0.5", "--radius", "2", "--epsg", "4326"}, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("projected"), std::string::npos) << r.err;
  r = RunProgram(kProgram, {"grid", dir.File("s"), "--out", "/nonexistent-tav/x.tif"}, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no folder /nonexistent-tav"), std::string::npos) << r.err;
  r = RunProgram(kProgram, {"grid", dir.File("s"), "--algorithm", "kriging"}, dir);
  EXPECT_EQ(r.code, 2);
  // The only successful run in this test; it creates s.tif.
  r = RunProgram(kProgram, {"grid", dir.File("s"), "--cell", "0.5", "--radius", "2", "--date", "2026-05-05"}, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  // Without --force, the s.tif written above blocks the run.
  r = RunProgram(kProgram, {"grid", dir.File("s"), "--cell", "0.5", "--radius", "2"}, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
  // The refused runs left nothing, so the successful run's s.tif is the only output.
  EXPECT_TRUE(Leftovers(dir) == std::vector<std::string>{"s.tif"});
}

} // namespace
