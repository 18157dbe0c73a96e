// tavsurvey export: a recorded survey as files for the office, written with
// GDAL/OGR (coordinates through PROJ).
//
//   gpkg    GeoPackage: layer "stations" (one point per measurement with its
//           time, fix, flags and in-phase/quadrature per frequency in ppm)
//           and layer "lines" (one line string per survey line)
//   csv     the stations' columns plus x and y, with the system in a .prj
//   emagpy  x, y, elevation and per frequency the in-phase and quadrature in
//           ppt under EMagPy's column names; unflagged stations only
//   kml     for Google Earth (WGS 84): a track per line and the stations
//           coloured by one frequency's quadrature
//
// Coordinates are in the UTM zone of the survey's centre unless --epsg
// names another system. Every file is written under a temporary name and
// renamed when complete, so a failure leaves nothing half-written; an
// existing output is replaced only with --force.
#pragma once

#include <cstdint>
#include <string>

namespace survey {

enum class ExportFormat { kGpkg, kCsv, kEmagpy, kKml };

struct ExportOptions {
  std::string base;          // BASE, or the path of BASE_em.csv
  ExportFormat format = ExportFormat::kGpkg;
  std::string out;           // "" for BASE.gpkg, BASE.csv, BASE_emagpy.csv, BASE.kml
  int epsg = 0;              // 0: the survey's UTM zone
  double maxHdop = 5;        // stations with a higher HDOP are flagged
  bool force = false;        // replace an existing output
  std::string coil;          // emagpy: "HCP" or "VCP"
  double spacingM = 0;       // emagpy: coil separation
  double heightM = -1;       // emagpy: instrument height above ground
  double freq = 0;           // kml: Hz or number 1..n of the colouring frequency; 0 the first
  int64_t dateOverrideMs = -1; // date of the last fix (see LoadOptions)
};

// Exit code: 0 written, 1 nothing written (the reason is on standard error).
int Export(const ExportOptions& options);

// The export command line after "tavsurvey export": exit code, 2 on a usage error.
int RunExport(int argc, char** argv);

} // namespace survey
