// tavsurvey export and grid on a generated 10-hour survey (10 measurements a
// second, 20 frequencies: 360,000 lines), each timed beside GDAL's generic
// programs on the same data in the same run: ogr2ogr from the equivalent CSV
// (the one tavsurvey export --format csv writes) into a GeoPackage, and
// gdal_grid with the same algorithm, parameters and extent as tavsurvey grid.
//
//   tav_bench_export [--hours H] [--keep DIR]
//
// Prints wall and CPU time and peak memory of every program beside the
// goals: export under 10 s and not slower than ogr2ogr; grid not slower than
// gdal_grid. Exit code 0 when the goals are met, 1 otherwise.
#include <gdal_priv.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// The process environment, handed unchanged to every program spawned below so that posix_spawnp
// can find ogr2ogr and gdal_grid on its PATH.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// One timed child: code stays -1 when the program could not be started or did not exit normally;
// cpu is user plus system seconds of that child alone.
struct Run {
  int code = -1;
  double wall = 0, cpu = 0, maxRssMb = 0;
};

// Starts argv[0] with standard output and error appended to log, waits for it, and measures wall
// time from just before the spawn to the reaping; a failed spawn returns code -1 with zero times.
Run Time(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  // The strings in argv outlive the spawn, so their buffers can serve as the child's argument
  // list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both descriptors open the log with O_APPEND, so the messages of every run pile up in one file
  // without overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  Run r;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4 blocks until this child ends and fills usage for it only, so the benchmark's own CPU
  // time never enters the figures.
  wait4(pid, &status, 0, &usage);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // For example 1.4 s user and 0.3 s system give 1.7 s; the microsecond parts are summed before
  // dividing, so their sum may pass a million.
  r.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
  r.maxRssMb = usage.ru_maxrss / 1024.0;
  // A child killed by a signal counts as -1, which Row reports as failed.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The survey: lines 200 m long and 2 m apart walked north and south at
// 1 m/s, a fix a second, a slowly varying ground and a few targets.
void Generate(const std::string& base, double hours) {
  std::FILE* em = std::fopen((base + "_em.csv").c_str(), "wb");
  std::FILE* track = std::fopen((base + "_track.csv").c_str(), "wb");
  if (em == nullptr || track == nullptr) {
    std::perror("cannot write the survey");
    // Exit code 2, apart from the 1 that means a goal was missed.
    std::exit(2);
  }
  const int kFreqs = 20;
  // No newline after the header: every record below starts with its own "\n".
  std::fputs("ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,", em);
  // Two columns per frequency, at 990, 1990, ... 19990 Hz.
  for (int f = 0; f < kFreqs; ++f) std::fprintf(em, "%dHz_Ip,%dHz_Qd,", 990 + 1000 * f, 990 + 1000 * f);
  std::fputs("seq,mdtm_ms,utc,latitude,longitude,quality,satellites\n", track);
  // A fixed seed, so every run writes the same survey.
  std::mt19937_64 rng(1);
  std::normal_distribution<double> noise(0, 1);
  const double kLength = 200, kSpacing = 2, lat0 = 59.9, lon0 = 10.7, metres = 111320.0;
  const double cosLat = std::cos(lat0 * M_PI / 180);
  // 36,000 samples an hour at 10 Hz: 10 hours give 360,000.
  const long n = long(hours * 36000);
  char fix[96] = ",,,0,0";
  for (long k = 0; k < n; ++k) {
    const double t = k / 10.0;
    const long line = long(t / kLength);
    const double along = t - line * kLength;
    const double east = line * kSpacing, north = line % 2 == 0 ? along : kLength - along;
    if (k % 10 == 0) {
      // Clock time from 08:00:00, wrapping after 24 hours.
      const long s = 8 * 3600 + k / 10;
      // Metres to degrees: 111,320 m a degree of latitude, longitude scaled by the cosine of the
      // latitude, with 2 cm of noise on each.
      std::snprintf(fix, sizeof fix, "%02ld:%02ld:%02ld.000,%.7f,%.7f,1,9", s / 3600 % 24, s / 60 % 60, s % 60,
                    lat0 + (north + 0.02 * noise(rng)) / metres, lon0 + (east + 0.02 * noise(rng)) / (metres * cosLat));
    }
    // Milliseconds from 1000 in steps of 100, one step a sample.
    const uint32_t mdtm = uint32_t(1000 + 100 * k);
    std::fprintf(em, "\n 1, %ld, %ld, 0, 0, %u, 0.25", k, line + 1, mdtm);
    // A bump of 300 at 100 m north on every 40 m of easting offset by 20, falling as the cube of 1
    // + r²: at r = 1 m it is 300 / 8 = 37.5.
    const double target = 300 / std::pow(1 + (std::pow(std::fmod(east, 40) - 20, 2) + std::pow(north - 100, 2)) / 1.0, 3);
    for (int f = 0; f < kFreqs; ++f)
      std::fprintf(em, ", %.3f, %.3f", 250 + 0.01 * north + target + 0.5 * noise(rng), 60 + f + target / 2 + 0.5 * noise(rng));
    // Every sample gets a track line, repeating the last fix until the next second.
    std::fprintf(track, "%ld,%u,%s\n", k, mdtm, fix);
  }
  std::fclose(em);
  std::fclose(track);
}

void Row(const char* what, const Run& r, const std::string& goal) {
  std::printf("%-34s %8.2f s %8.2f s CPU %8.0f MB   %s%s\n", what, r.wall, r.cpu, r.maxRssMb, goal.c_str(),
              r.code == 0 ? "" : "  (FAILED: see the log)");
}

} // namespace

int main(int argc, char** argv) {
  double hours = 10;
  std::string keep;
  // Options come in pairs; an unknown name or a trailing lone argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--hours") hours = std::atof(argv[i + 1]);
    else if (a == "--keep") keep = argv[i + 1];
  }
  // Without --keep, a fresh directory named by this process's id.
  const fs::path dir = !keep.empty() ? fs::path(keep) : fs::temp_directory_path() / ("tav-bench-export-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string base = (dir / "survey").string(), log = (dir / "log.txt").string();
  const std::string program = std::string(TAV_BIN_DIR) + "/tavsurvey";
  // A kept directory may hold an earlier run's outputs; removing them keeps the log and the files
  // to this run.
  for (const char* name : {"survey.gpkg", "survey.csv", "survey.prj", "ogr.gpkg", "grid.tif", "gdal.tif", "log.txt"})
    fs::remove(dir / name);

  std::printf("generating %.1f hours at 10 Hz with 20 frequencies in %s ...\n", hours, dir.c_str());
  const auto start = std::chrono::steady_clock::now();
  Generate(base, hours);
  std::printf("  %.0f lines, %.0f MB, %.1f s\n\n", hours * 36000, fs::file_size(base + "_em.csv") / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  std::printf("%-34s %10s %14s %11s   %s\n", "", "wall", "", "peak RSS", "goal");

  const Run exp = Time({program, "export", base, "--out", (dir / "survey.gpkg").string(), "--date", "2026-05-05"}, log);
  // This CSV, written next to the survey, is what ogr2ogr and the VRT below read, so this run must
  // come before them.
  const Run csv = Time({program, "export", base, "--format", "csv", "--date", "2026-05-05"}, log);
  // The open options tell the CSV driver which columns hold the coordinates and to type the
  // others.
  const Run ogr = Time({"ogr2ogr", "-f", "GPKG", (dir / "ogr.gpkg").string(), base + ".csv", "-oo", "X_POSSIBLE_NAMES=x",
                        "-oo", "Y_POSSIBLE_NAMES=y", "-oo", "AUTODETECT_TYPE=YES", "-a_srs", "EPSG:32632", "-nln", "stations"},
                       log);
  // Each program must have succeeded for the goal to count as met.
  const bool exportOk = exp.code == 0 && ogr.code == 0 && exp.wall < 10 && exp.wall <= ogr.wall;
  Row("tavsurvey export (gpkg)", exp, "< 10 s and <= ogr2ogr: " + std::string(exportOk ? "met" : "NOT met"));
  Row("ogr2ogr CSV -> GPKG", ogr, "");
  Row("tavsurvey export --format csv", csv, "(the CSV for ogr2ogr and gdal_grid)");

  const Run grid = Time({program, "grid", base, "--freq", "1", "--component", "Q", "--cell", "0.5", "--out",
                         (dir / "grid.tif").string(), "--date", "2026-05-05"}, log);
  // gdal_grid on the same nodes with the same algorithm string.
  GDALAllRegister();
  Run gdal;
  double worst = -1;
  // gdal_grid takes its extent, size and algorithm from tavsurvey's own grid; if that cannot be
  // opened, gdal keeps code -1 and the grid goal is not met.
  if (GDALDataset* ds = GDALDataset::Open((dir / "grid.tif").c_str(), GDAL_OF_RASTER)) {
    double gt[6];
    ds->GetGeoTransform(gt);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    const std::string algorithm = ds->GetMetadataItem("GRID_ALGORITHM");
    char extent[4][32];
    // Extent from the geotransform: e.g. left 0, 200 cells of 0.5 m give right 100; the last two
    // are top and bottom, since gt[5] is the signed row step.
    std::snprintf(extent[0], 32, "%.6f", gt[0]);
    std::snprintf(extent[1], 32, "%.6f", gt[0] + w * gt[1]);
    std::snprintf(extent[2], 32, "%.6f", gt[3]);
    std::snprintf(extent[3], 32, "%.6f", gt[3] + h * gt[5]);
    // gdal_grid takes no open options: the CSV's x, y and Q_990 through a VRT.
    const std::string vrt = (dir / "survey.vrt").string();
    if (std::FILE* f = std::fopen(vrt.c_str(), "wb")) {
      std::fprintf(f,
                   "<OGRVRTDataSource><OGRVRTLayer name=\"survey\"><SrcDataSource>%s</SrcDataSource>"
                   "<GeometryType>wkbPoint</GeometryType><LayerSRS>EPSG:32632</LayerSRS>"
                   "<GeometryField encoding=\"PointFromColumns\" x=\"x\" y=\"y\" z=\"Q_990\"/>"
                   "</OGRVRTLayer></OGRVRTDataSource>\n",
                   (base + ".csv").c_str());
      std::fclose(f);
    }
    // The -where clause keeps only rows whose flag is 0.
    gdal = Time({"gdal_grid", "-a", algorithm, "-txe", extent[0], extent[1], "-tye", extent[2], extent[3], "-outsize",
                 std::to_string(w), std::to_string(h), "-ot", "Float32", "-where", "flag = '0'", "-a_srs",
                 "EPSG:32632", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=3", "-co", "TILED=YES", "-l", "survey", vrt,
                 (dir / "gdal.tif").string()},
                log);
    std::printf("\ngrid: %d x %d cells, %s\n", w, h, algorithm.c_str());
    if (GDALDataset* other = GDALDataset::Open((dir / "gdal.tif").c_str(), GDAL_OF_RASTER)) {
      std::vector<float> a(size_t(w) * size_t(h)), b(a.size());
      if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, a.data(), w, h, GDT_Float32, 0, 0, nullptr) == CE_None &&
          other->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, b.data(), w, h, GDT_Float32, 0, 0, nullptr) == CE_None) {
        // worst stays -1, and no difference is printed, unless both grids read in full.
        worst = 0;
        for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
      }
      GDALClose(other);
    }
    GDALClose(ds);
  }
  const bool gridOk = grid.code == 0 && gdal.code == 0 && grid.wall <= gdal.wall;
  Row("tavsurvey grid (1 band, 0.5 m)", grid, "<= gdal_grid: " + std::string(gridOk ? "met" : "NOT met"));
  Row("gdal_grid (same algorithm)", gdal, "");
  if (worst >= 0) std::printf("largest difference between the two grids: %g ppm\n", worst);
  std::printf("(programs' messages in %s)\n", log.c_str());
  // A directory named with --keep is left in place.
  if (keep.empty()) fs::remove_all(dir);
  return exportOk && gridOk ? 0 : 1;
}
