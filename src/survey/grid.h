// tavsurvey grid: a recorded survey gridded into a GeoTIFF with GDAL's
// gridding algorithms, one Float32 band per frequency and component.
//
// Stations come from the export's model (positions interpolated between the
// fixes, flagged stations left out), in the survey's UTM zone or --epsg.
// Defaults: the cell is a quarter of the median line spacing, estimated
// from the data (the spread of the survey lines' centres across their
// common direction); inverse distance to a power of 2 with a search radius
// of twice the line spacing and at least 3 stations. Cells farther than the
// radius from every station stay nodata (-9999): no extrapolation across
// gaps. North-up; written under a temporary name and renamed when complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export_data.h"

namespace survey {

enum class GridAlgorithm { kInvdist, kLinear, kNearest };
enum class GridComponent { kInPhase, kQuadrature, kBoth };

struct GridOptions {
  std::string base;
  std::string out;            // "" for BASE.tif
  double freq = 0;            // Hz or number 1..n; 0: all
  GridComponent component = GridComponent::kBoth;
  double cellM = 0;           // 0: a quarter of the line spacing
  double radiusM = 0;         // 0: twice the line spacing
  GridAlgorithm algorithm = GridAlgorithm::kInvdist;
  int epsg = 0;               // 0: the survey's UTM zone
  bool force = false;
  int64_t dateOverrideMs = -1;
};

// The median spacing of survey lines in metres (x, y of the stations and
// their line numbers); 0 when fewer than two lines of ten stations or more
// can be told apart.
double LineSpacing(const std::vector<double>& x, const std::vector<double>& y, const std::vector<int>& line);

// A grid in memory: rows from north to south.
struct Grid {
  double x0 = 0, y0 = 0;  // west and north edge
  double cell = 0;
  int width = 0, height = 0;
  std::vector<float> values; // width * height, nodata kNodata
};

constexpr double kNodata = -9999.0;

// Grids one value per station with GDAL (algorithm as gdal_grid names it,
// with its parameters); cells farther than radius from every station become
// nodata. False with why.
bool GridValues(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
                const std::string& algorithm, double radius, Grid& grid, std::string& why);

// The nearest of 1, 2, 2.5 and 5 times a power of ten to v (> 0).
double NiceCell(double v);

// The algorithm string gdal_grid takes for these options (-a).
std::string GdalGridAlgorithm(GridAlgorithm algorithm, double radius);

// Exit code: 0 written, 1 nothing written.
int MakeGrid(const GridOptions& options);
// The grid command line after "tavsurvey grid": exit code, 2 on usage errors.
int RunGrid(int argc, char** argv);

} // namespace survey
