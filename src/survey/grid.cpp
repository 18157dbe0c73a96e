/*
 * Implements the grid command. It reads the survey's stations, projects the usable ones into a
 * metric system and estimates the line spacing to derive the default cell and radius. GDAL then
 * interpolates each frequency and component into one band of a tiled, compressed Float32 GeoTIFF.
 * RunGrid parses the command line into GridOptions and hands them to MakeGrid, which does the rest
 * in order and returns the exit code. Every band is interpolated by GridValues into the same Grid
 * buffer and written before the next band overwrites it. The file is written under a temporary
 * name from Staging and renamed only after a successful Close.
 */
#include "grid.h"

#include <cpl_conv.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gdalgrid.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>

#include "arguments.h"
#include "export_gdal.h"
#include "geo.h"
#include "tav_version.h"

namespace survey {

namespace {

namespace fs = std::filesystem;

const char kGridUsage[] =
    "usage: tavsurvey grid BASE [--out FILE.tif] [--freq HZ|N|all] [--component I|Q|both]\n"
    "                           [--cell M] [--algorithm invdist|linear|nearest] [--radius M]\n"
    "                           [--epsg N] [--force] [--date YYYY-MM-DD]\n"
    "\n"
    "Grids the stations of BASE_em.csv (positions from BASE_track.csv, flagged\n"
    "stations left out) into a GeoTIFF: Float32, one band per frequency and\n"
    "component, nodata -9999, north-up, in the survey's UTM zone or --epsg.\n"
    "  --out FILE    default BASE.tif\n"
    "  --freq        one frequency in Hz or its number 1..n, or all (default)\n"
    "  --component   I, Q or both (default)\n"
    "  --cell M      cell size (default: a quarter of the median line spacing,\n"
    "                rounded to 1, 2, 2.5 or 5 times a power of ten)\n"
    "  --algorithm   invdist (default: inverse distance to a power of 2, at least\n"
    "                3 stations within the radius), linear (triangulation) or nearest\n"
    "  --radius M    search radius (default: twice the line spacing); cells farther\n"
    "                than this from every station stay nodata\n"
    "  --force       replace an existing output file\n"
    "  exit codes: 0 written, 1 nothing written, 2 usage\n";

// With 4 bytes per Float32 cell this allows about 1.6 GB per band before compression.
constexpr double kMaxCells = 400e6; // per band; beyond this the cell is too small for the area
// Stations with any of these flags are left out of gridding even when they have a position.
constexpr unsigned kUnusable = kFlagNoFix | kFlagQuality0 | kFlagHdop | kFlagJump | kFlagNoFixAfter;

// The problem comes first, then the full usage text, both on standard error.
int UsageError(const std::string& problem) {
  std::fprintf(stderr, "tavsurvey grid: %s\n", problem.c_str());
  std::fputs(kGridUsage, stderr);
  return 2;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "tavsurvey grid: %s\n", why.c_str());
  return 1;
}

// Shortest text that reads back as the same double, independent of locale; e.g. 2.5 gives "2.5"
// and -9999 gives "-9999".
std::string Number(double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// Runs one gridding algorithm (gdal_grid's syntax) over the grid's nodes.
bool Run(const std::string& algorithm, const std::vector<double>& x, const std::vector<double>& y,
         const std::vector<double>& z, Grid& grid, std::vector<float>& out, std::string& why) {
  GDALGridAlgorithm kind;
  void* options = nullptr;
  // The parsed options are allocated by GDAL and freed with CPLFree once GDALGridCreate has run.
  if (ParseAlgorithmAndOptions(algorithm.c_str(), &kind, &options) != CE_None || options == nullptr) {
    why = "GDAL does not take the gridding algorithm " + algorithm;
    return false;
  }
  // One value per cell, prefilled with nodata.
  out.assign(size_t(grid.width) * size_t(grid.height), float(kNodata));
  // The north edge as the first row: the nodes run from north to south.
  const double x1 = grid.x0 + grid.cell * grid.width, y1 = grid.y0 - grid.cell * grid.height;
  // e.g. x0 = 1000, y0 = 5000, cell 5, 4 × 3 cells: x spans 1000..1020 and y runs from 5000 down
  // to 4985.
  const CPLErr err = GDALGridCreate(kind, options, GUInt32(x.size()), x.data(), y.data(), z.data(), grid.x0, x1,
                                    grid.y0, y1, GUInt32(grid.width), GUInt32(grid.height), GDT_Float32, out.data(),
                                    nullptr, nullptr);
  CPLFree(options);
  if (err != CE_None) {
    // GdalErrors keeps GDAL's messages instead of printing them, so the last one explains the
    // failure.
    why = "gridding failed: " + GdalErrors::Last();
    return false;
  }
  return true;
}

} // namespace

// Tries multiples of the decade below v and keeps the closest; on a tie the earlier candidate
// stays. e.g. v = 3.7 gives 2.5 (1.2 away) over 5 (1.3 away). Including 10 lets values near the
// next decade round up, e.g. 8.9 gives 10.
double NiceCell(double v) {
  const double decade = std::pow(10.0, std::floor(std::log10(v)));
  double best = decade;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (std::fabs(m * decade - v) < std::fabs(best - v)) best = m * decade;
  return best;
}

std::string GdalGridAlgorithm(GridAlgorithm algorithm, double radius) {
  const std::string r = Number(radius), nodata = ":nodata=" + Number(kNodata);
  switch (algorithm) {
  // The nearest-neighbour variant of inverse distance: only stations within the radius count, at
  // most the 12 nearest, and a cell with fewer than 3 stays nodata.
  case GridAlgorithm::kInvdist: return "invdistnn:power=2:radius=" + r + ":min_points=3:max_points=12" + nodata;
  // With radius 0, nodes outside the triangulation become nodata; GridValues applies the distance
  // limit afterwards.
  case GridAlgorithm::kLinear: return "linear:radius=0" + nodata;
  case GridAlgorithm::kNearest: return "nearest:radius1=" + r + ":radius2=" + r + nodata;
  }
  // Reached only for a value outside the enumeration.
  return "";
}

// Works in two passes per line: first the sums for each line's mean position, then the deviations
// from that mean (its covariance). From these it derives the lines' common direction and projects
// each line's centre onto the perpendicular. The result is the median gap between neighbouring
// centres. x, y and line must have equal length.
double LineSpacing(const std::vector<double>& x, const std::vector<double>& y, const std::vector<int>& line) {
  struct Sums {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  };
  std::map<int, Sums> lines;
  for (size_t i = 0; i < x.size(); ++i) {
    Sums& s = lines[line[i]];
    s.n += 1;
    s.sx += x[i];
    s.sy += y[i];
  }
  for (auto& [number, s] : lines) s.sxx = s.syy = s.sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    Sums& s = lines[line[i]];
    // The means are only final after the first pass, which is why the deviations need a second
    // loop.
    const double dx = x[i] - s.sx / s.n, dy = y[i] - s.sy / s.n;
    s.sxx += dx * dx;
    s.syy += dy * dy;
    s.sxy += dx * dy;
  }
  // The common direction: the lines' major axes averaged as doubled angles
  // (a line walked back is the same direction), weighted by their spread.
  double c = 0, d = 0;
  std::vector<const Sums*> used;
  for (const auto& [number, s] : lines) {
    // A line of fewer than 10 stations, or with all its stations at one point, sets no direction.
    if (s.n < 10) continue;
    const double spread = s.sxx + s.syy;
    if (spread <= 0) continue;
    // e.g. a line along x with stations at x = 0, 10, 20 adds 200 to c and 0 to d, pointing at
    // angle 0; the same line along y adds -200, so perpendicular lines cancel.
    c += s.sxx - s.syy;
    d += 2 * s.sxy;
    used.push_back(&s);
  }
  // 0 tells the caller the spacing is unknown.
  if (used.size() < 2) return 0;
  const double angle = std::atan2(d, c) / 2; // direction of the lines
  // (nx, ny) is the unit normal to the lines, so a centre's offset along it is its position across
  // them. e.g. lines running north give angle 90° and normal (-1, 0).
  const double nx = -std::sin(angle), ny = std::cos(angle);
  std::vector<double> offsets;
  for (const Sums* s : used) offsets.push_back((s->sx * nx + s->sy * ny) / s->n);
  std::sort(offsets.begin(), offsets.end());
  std::vector<double> gaps;
  // e.g. centres at 0, 0.05, 20 and 41 give the gaps 20 and 21; 0.05 is dropped.
  for (size_t i = 1; i < offsets.size(); ++i)
    if (offsets[i] - offsets[i - 1] > 0.1) gaps.push_back(offsets[i] - offsets[i - 1]); // lines walked twice count once
  if (gaps.empty()) return 0;
  // For an even count this takes the upper median: gaps 20 and 21 give 21.
  std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
  return gaps[gaps.size() / 2];
}

// Runs the chosen algorithm into grid.values. Only for linear, a second nearest-neighbour run
// marks the cells with a station within radius, and every other cell is set to nodata. The grid's
// origin, cell and size must already be set.
bool GridValues(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
                const std::string& algorithm, double radius, Grid& grid, std::string& why) {
  if (!Run(algorithm, x, y, z, grid, grid.values, why)) return false;
  // A prefix test: "linear:radius=0:..." matches.
  if (algorithm.rfind("linear", 0) != 0) return true; // the others honour the radius themselves
  std::vector<float> near;
  // The mask run only shows whether a cell got nodata; zeros cannot be mistaken for kNodata.
  const std::vector<double> zero(x.size(), 0.0);
  const std::string r = Number(radius);
  if (!Run("nearest:radius1=" + r + ":radius2=" + r + ":nodata=" + Number(kNodata), x, y, zero, grid, near, why))
    return false;
  for (size_t i = 0; i < near.size(); ++i)
    if (near[i] == float(kNodata)) grid.values[i] = float(kNodata);
  return true;
}

int MakeGrid(const GridOptions& options) {
  const std::string base = SurveyBase(options.base);
  const std::string emPath = base + "_em.csv", trackPath = base + "_track.csv";
  const std::string out = !options.out.empty() ? options.out : base + ".tif";
  std::string why;
  // Checked before loading, so an unwritable folder fails before any work is done.
  if (!CheckFolder(out, why)) return Fail(why);
  std::error_code ec;
  // When exists fails (ec set) it returns false, so the run goes on.
  if (fs::exists(out, ec) && !options.force) return Fail(out + " exists: choose another --out or add --force");

  LoadOptions load;
  load.dateOverrideMs = options.dateOverrideMs;
  StationSet set;
  if (!LoadStations(emPath, trackPath, load, set, why)) return Fail(why);
  if (set.damagedEm > 0)
    std::fprintf(stderr, "tavsurvey grid: %s: %zu damaged lines skipped\n", emPath.c_str(), set.damagedEm);
  if (set.damagedTrack > 0)
    std::fprintf(stderr, "tavsurvey grid: %s: %zu damaged lines skipped\n", trackPath.c_str(), set.damagedTrack);
  if (set.positioned == 0)
    return Fail((set.haveTrack ? trackPath + " gives no position for any measurement"
                               : "no track file " + trackPath + ": no positions") +
                "; nothing to grid (tavsurvey plot without --map draws the profiles)");
  std::vector<int> freqs;
  // freq 0 means all frequencies: indices 0..count-1 into the header's hz and each station's iq.
  if (options.freq == 0) {
    for (int i = 0; i < set.header.count; ++i) freqs.push_back(i);
  } else {
    // ChooseFrequency gives an index, or -1 when the header has no such frequency.
    const int f = ChooseFrequency(set.header, options.freq);
    if (f < 0) return Fail("the survey has no frequency " + Number(options.freq));
    freqs.push_back(f);
  }

  // The GTiff driver must be registered before CreateDataset. From here until MakeGrid returns,
  // GDAL's messages are collected, not printed.
  GDALAllRegister();
  GdalErrors errors;
  Projection projection;
  // Without --epsg this is the UTM zone of the survey's centre; e.g. 59°N 10°E gives EPSG:32632.
  if (!projection.Open(options.epsg != 0 ? options.epsg : UtmEpsg(set.centreLat, set.centreLon), why)) return Fail(why);
  // 4326 is the only geographic system Open accepts, and its degrees make no cell size in metres.
  if (projection.Geographic()) return Fail("a grid needs a projected system in metres, not EPSG:4326");

  std::vector<size_t> used;
  std::vector<double> x, y;
  std::vector<int> line;
  for (size_t i = 0; i < set.stations.size(); ++i) {
    const Station& s = set.stations[i];
    double px = 0, py = 0;
    if (!s.hasPosition || (s.flags & kUnusable) != 0 || !projection.Forward(s.lon, s.lat, px, py)) continue;
    // used keeps each station's index, so the band values are later read in the same order as x
    // and y.
    used.push_back(i);
    x.push_back(px);
    y.push_back(py);
    line.push_back(s.line);
  }
  // Fewer than 3 stations form no triangle and can never meet invdist's minimum of 3.
  if (used.size() < 3) return Fail("fewer than 3 stations with a trustworthy position: nothing to grid");

  const double spacing = LineSpacing(x, y, line);
  if (spacing > 0) std::printf("line spacing %.2f m (median between survey lines)\n", spacing);
  // Both defaults derive from the spacing, so both options are needed without it; the metadata
  // then records a spacing of 0.
  if (spacing <= 0 && (options.cellM <= 0 || options.radiusM <= 0))
    return Fail("cannot tell the line spacing (fewer than two survey lines apart): give --cell and --radius");
  // e.g. spacing 25 m: 25 / 4 = 6.25 gives a cell of 5 (1.25 away, against 3.75 for 10), and the
  // radius is 50 m, rounded to centimetres.
  const double cell = options.cellM > 0 ? options.cellM : NiceCell(spacing / 4);
  const double radius = options.radiusM > 0 ? options.radiusM : std::round(2 * spacing * 100) / 100;

  Grid grid;
  grid.cell = cell;
  const auto [xlo, xhi] = std::minmax_element(x.begin(), x.end());
  const auto [ylo, yhi] = std::minmax_element(y.begin(), y.end());
  // The west edge snaps down and the north edge up to multiples of the cell. e.g. x from 1003 to
  // 1027 with cell 5 gives x0 = 1000 and w = ceil(5.4) = 6.
  grid.x0 = std::floor(*xlo / cell) * cell;
  grid.y0 = std::ceil(*yhi / cell) * cell;
  // The 1e-9 adds a column when the easternmost station lies exactly on a cell boundary, e.g. xhi
  // = 1025 gives 6 rather than 5.
  const double w = std::max(1.0, std::ceil((*xhi - grid.x0) / cell + 1e-9));
  const double h = std::max(1.0, std::ceil((grid.y0 - *ylo) / cell + 1e-9));
  // The count is checked in doubles, before the conversion to int.
  if (w * h > kMaxCells)
    return Fail("a cell of " + Number(cell) + " m makes " + Number(w) + " x " + Number(h) +
                " cells: choose a larger --cell");
  grid.width = int(w);
  grid.height = int(h);

  // Bands go in frequency order, in-phase before quadrature when both are asked for.
  std::vector<std::pair<int, bool>> bands; // frequency, quadrature
  for (int f : freqs) {
    if (options.component != GridComponent::kQuadrature) bands.push_back({f, false});
    if (options.component != GridComponent::kInPhase) bands.push_back({f, true});
  }
  // Indexed by the enum's value, in the order kInvdist, kLinear, kNearest.
  const char* names[] = {"invdist", "linear", "nearest"};
  const std::string algorithm = GdalGridAlgorithm(options.algorithm, radius);
  std::printf("%s: %zu stations, %d x %d cells of %s m, %s, radius %s m, %zu band%s\n", projection.Name().c_str(),
              used.size(), grid.width, grid.height, Number(cell).c_str(), names[int(options.algorithm)],
              Number(radius).c_str(), bands.size(), bands.size() == 1 ? "" : "s");

  // Declared before d, so on an early return the dataset is closed first and its temporary file
  // removed after.
  Staging staging;
  const std::string tmp = staging.Add(out);
  Dataset d;
  char** create = nullptr;
  create = CSLSetNameValue(create, "COMPRESS", "DEFLATE");
  // Predictor 3 is GeoTIFF's floating-point predictor, which suits Float32 under DEFLATE.
  create = CSLSetNameValue(create, "PREDICTOR", "3");
  create = CSLSetNameValue(create, "TILED", "YES");
  // IF_SAFER switches to BigTIFF when the file might pass the 4 GB limit of classic TIFF.
  create = CSLSetNameValue(create, "BIGTIFF", "IF_SAFER");
  const bool created = CreateDataset("GTiff", tmp, d, why, create, grid.width, grid.height, int(bands.size()), true);
  // The option list is freed whether or not creation succeeded.
  CSLDestroy(create);
  if (!created) return Fail(why);
  // North-up affine transform: the origin is the north-west corner and the row step is -cell.
  double transform[6] = {grid.x0, cell, 0, grid.y0, 0, -cell};
  d.ds->SetGeoTransform(transform);
  d.ds->SetSpatialRef(&projection.Srs());
  d.ds->SetMetadataItem("LINE_SPACING_M", Number(spacing).c_str());
  d.ds->SetMetadataItem("GRID_ALGORITHM", algorithm.c_str());
  d.ds->SetMetadataItem("STATIONS", std::to_string(used.size()).c_str());
  d.ds->SetMetadataItem("PROGRAM", "tavsurvey " TAV_VERSION);
  d.ds->SetMetadataItem("SOURCE_FILES", (emPath + "," + trackPath).c_str());

  // Reused for every band: one value per used station.
  std::vector<double> z(used.size());
  for (size_t b = 0; b < bands.size(); ++b) {
    const auto [f, quadrature] = bands[b];
    for (size_t k = 0; k < used.size(); ++k) {
      const IQPair& v = set.stations[used[k]].iq[f];
      z[k] = quadrature ? v.qd : v.ip;
    }
    if (!GridValues(x, y, z, algorithm, radius, grid, why)) return Fail(why);
    GDALRasterBand* band = d.ds->GetRasterBand(int(b) + 1);
    char text[64];
    std::snprintf(text, sizeof text, "%s %.0f Hz (ppm)", quadrature ? "Q" : "I", set.header.hz[f]);
    band->SetDescription(text);
    band->SetNoDataValue(kNodata);
    std::snprintf(text, sizeof text, "%.0f", set.header.hz[f]);
    band->SetMetadataItem("FREQUENCY_HZ", text);
    band->SetMetadataItem("COMPONENT", quadrature ? "quadrature" : "in-phase");
    band->SetMetadataItem("UNITS", "ppm");
    // The next band's GridValues overwrites grid.values, so each band is written here, before the
    // loop goes on.
    if (band->RasterIO(GF_Write, 0, 0, grid.width, grid.height, grid.values.data(), grid.width, grid.height,
                       GDT_Float32, 0, 0, nullptr) != CE_None)
      return Fail("cannot write " + out + ": " + GdalErrors::Last());
  }
  // Close flushes, and a failure there skips the rename, leaving the target untouched.
  if (!d.Close(why) || !staging.Commit(why)) return Fail(why);
  std::printf("wrote %s\n", out.c_str());
  return 0;
}

// The flag callback returns true only for --force, setting it on the way. A non-empty string from
// the value callback becomes a usage error with exit code 2.
int RunGrid(int argc, char** argv) {
  GridOptions options;
  const ArgumentWalk walk = WalkArguments(
      argc, argv, "grid", options.base, [&](std::string_view name) { return name == "--force" && (options.force = true); },
      [&](std::string_view name, const char* value) -> std::string {
        const std::string_view v = value;
        if (name == "--out") {
          if (v.empty()) return "--out takes a file name";
          options.out = value;
        } else if (name == "--freq") {
          // "all" is stored as 0, the same as leaving --freq out; ChooseFrequency later reads
          // other numbers as a frequency number or as Hz.
          if (v == "all") options.freq = 0;
          else if (!ParseNumber(v, 1, 1e10, options.freq)) return "--freq takes a frequency in Hz, its number or all";
        } else if (name == "--component") {
          if (v == "I") options.component = GridComponent::kInPhase;
          else if (v == "Q") options.component = GridComponent::kQuadrature;
          else if (v == "both") options.component = GridComponent::kBoth;
          else return "--component takes I, Q or both";
        } else if (name == "--cell") {
          if (!ParseNumber(v, 0.01, 1000, options.cellM)) return "--cell takes metres (0.01 to 1000)";
        } else if (name == "--radius") {
          if (!ParseNumber(v, 0.01, 10000, options.radiusM)) return "--radius takes metres (0.01 to 10000)";
        } else if (name == "--algorithm") {
          if (v == "invdist") options.algorithm = GridAlgorithm::kInvdist;
          else if (v == "linear") options.algorithm = GridAlgorithm::kLinear;
          else if (v == "nearest") options.algorithm = GridAlgorithm::kNearest;
          else return "--algorithm takes invdist, linear or nearest";
        } else if (name == "--epsg") {
          if (!ParseEpsg(v, options.epsg)) return "--epsg takes an EPSG code of a projected system, for example 32632";
        } else if (name == "--date") {
          if (!ParseDate(value, options.dateOverrideMs)) return "--date takes YYYY-MM-DD";
        } else {
          return "unknown option " + std::string(name);
        }
        return {};
      });
  // Help goes to standard output with exit code 0, even when another problem was found.
  if (walk.help) {
    std::fputs(kGridUsage, stdout);
    return 0;
  }
  if (!walk.problem.empty()) return UsageError(walk.problem);
  if (options.base.empty()) return UsageError("grid needs the survey's BASE");
  return MakeGrid(options);
}

} // namespace survey
