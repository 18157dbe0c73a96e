/*
 * Runs the export subcommand: RunExport walks the arguments into ExportOptions, and Export checks
 * them, refuses to overwrite outputs without --force, and loads the measurements joined with the
 * track's fixes through LoadStations. Export then projects every positioned station once into the
 * per-station x, y and placed vectors of a Context, which all writers share, so no writer projects
 * again. One writer per format builds GDAL layers: gpkg uses WriteStations and WriteLines, csv
 * uses WriteStations plus a .prj, emagpy writes its own table, and kml uses WriteLines plus
 * coloured points. Each writer writes to the path that Staging.Add returns, and the export
 * succeeds only if Staging.Commit then succeeds.
 */
#include "export.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>
#include <ogr_spatialref.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "export_data.h"
#include "export_gdal.h"
#include "geo.h"
#include "tav_version.h"

namespace survey {

namespace {

namespace fs = std::filesystem;

// Printed to stdout for --help, and to stderr after every usage error.
const char kExportUsage[] =
    "usage: tavsurvey export BASE [--format gpkg|csv|emagpy|kml] [--out FILE] [--epsg N]\n"
    "                             [--max-hdop X] [--force]\n"
    "                             [--coil HCP|VCP --spacing M --height M] [--freq N]\n"
    "                             [--date YYYY-MM-DD]\n"
    "\n"
    "Writes BASE_em.csv with the positions of BASE_track.csv for GIS and inversion\n"
    "programs: one station per measurement, its position interpolated in time\n"
    "between the GPS fixes before and after it.\n"
    "  --format      gpkg (default: layers stations and lines), csv (with x, y and\n"
    "                a .prj), emagpy (EMagPy's columns, unflagged stations only),\n"
    "                kml (Google Earth: tracks and stations coloured by quadrature)\n"
    "  --out FILE    default BASE.gpkg, BASE.csv, BASE_emagpy.csv or BASE.kml\n"
    "  --epsg N      coordinate system (default: the survey's UTM zone; 4326 for\n"
    "                longitude/latitude); kml is always 4326\n"
    "  --max-hdop X  flag stations whose fix has a larger HDOP (default 5)\n"
    "  --force       replace an existing output file\n"
    "  --coil HCP|VCP, --spacing M, --height M\n"
    "                emagpy: coil orientation, separation and height above ground\n"
    "  --freq N      kml: the frequency that colours the stations (Hz or 1..n)\n"
    "  --date YYYY-MM-DD  UTC date of the last fix (default: from the track\n"
    "                file's time, as its lines hold the time of day only)\n"
    "  flag bits: 1 no fix yet, 2 fix quality 0, 4 HDOP above --max-hdop,\n"
    "             8 position jump, 16 no fix after it soon enough (position held)\n"
    "  exit codes: 0 written, 1 nothing written, 2 usage\n";

// A station with any of these bits is left out of the emagpy table, the kml points and the kml
// colour range; Lines drops only those marked as jumps or with no fix.
constexpr unsigned kUnusable = kFlagNoFix | kFlagQuality0 | kFlagHdop | kFlagJump | kFlagNoFixAfter;

// Exit code 2 marks a usage error; Fail below gives 1 for every failure once the arguments were
// accepted.
int UsageError(const std::string& problem) {
  std::fprintf(stderr, "tavsurvey export: %s\n", problem.c_str());
  std::fputs(kExportUsage, stderr);
  return 2;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "tavsurvey export: %s\n", why.c_str());
  return 1;
}

// The shortest decimal that reads back as v, as a double (so that files
// show 12.3, not 12.300000190734863).
double Shortest(float v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  double d = v;
  // If the text does not parse, from_chars leaves d unchanged, so the result is the float widened
  // as is.
  std::from_chars(text, r.ptr, d);
  return d;
}

// Snaps to a multiple of step: Round(1.23456, 1e-3) gives about 1.235. It is used for millimetres
// and for 1e-8 degrees.
double Round(double v, double step) { return std::round(v / step) * step; }

std::string HzName(double hz) {
  char text[32];
  // %.0f rounds to whole hertz, so 15037.6 is named "15038".
  std::snprintf(text, sizeof text, "%.0f", hz);
  return text;
}

// "1.66" for 1.66, "2" for 2.0.
std::string Short(double v) {
  char text[32];
  // to_chars gives the shortest text that reads back as v, so 1.66 prints as "1.66" and 2.0 as
  // "2".
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// Field names I_<Hz>/Q_<Hz>, unique even if the header repeats a frequency.
std::vector<std::string> FrequencyNames(const EmHeader& header) {
  std::vector<std::string> names;
  for (int i = 0; i < header.count; ++i) {
    std::string name = HzName(header.hz[i]);
    // Counts equal frequencies earlier in the header, so that hz 1000, 1000 gives the names "1000"
    // and "1000_2", and the first occurrence keeps the bare name.
    int repeat = 1;
    for (int j = 0; j < i; ++j)
      if (header.hz[j] == header.hz[i]) ++repeat;
    if (repeat > 1) name += "_" + std::to_string(repeat);
    names.push_back(name);
  }
  return names;
}

bool AddField(OGRLayer* layer, const char* name, OGRFieldType type, std::string& why) {
  OGRFieldDefn field(name, type);
  if (layer->CreateField(&field) != OGRERR_NONE) {
    // The message carries the latest GDAL error that GdalErrors collected, so the caller can pass
    // it to Fail as it is.
    why = std::string("cannot create the field ") + name + ": " + GdalErrors::Last();
    return false;
  }
  return true;
}

void SetTime(OGRFeature& f, int index, int64_t utcMs, bool asText) {
  if (asText) {
    f.SetField(index, IsoTime(utcMs).c_str());
    return;
  }
  // Floors to the UTC midnight even for negative times: utcMs -1000 gives day -86400000 and ms
  // 86399000, which is 23:59:59.000 of the day before.
  const int64_t day = utcMs - ((utcMs % 86400000) + 86400000) % 86400000;
  const std::time_t seconds = std::time_t(day / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  const int64_t ms = utcMs - day;
  // Passes hours, minutes and fractional seconds from the offset within the day; the last argument
  // 100 is GDAL's time-zone flag for UTC.
  f.SetField(index, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, int(ms / 3600000), int(ms / 60000 % 60),
             float(double(ms % 60000) / 1000.0), 100);
}

// The columns of the stations layer (gpkg, csv): fixed ones, x and y in csv,
// then the frequencies.
struct StationColumns {
  int seq, line, mark, time, lat, lon, x = -1, y = -1, alt, quality, satellites, hdop, flag, firstIq;
};

bool CreateStationFields(OGRLayer* layer, const EmHeader& header, bool withXy, bool timeAsText, StationColumns& c,
                         std::string& why) {
  // n follows the fields in the order they are created, so each index matches the position GDAL
  // gives a field added to a new layer.
  int n = 0;
  struct Def {
    const char* name;
    OGRFieldType type;
    int* index;
  };
  std::vector<Def> defs = {{"seq", OFTInteger64, &c.seq},   {"line", OFTInteger, &c.line},
                           {"mark", OFTInteger, &c.mark},   {"time_utc", timeAsText ? OFTString : OFTDateTime, &c.time},
                           {"lat", OFTReal, &c.lat},        {"lon", OFTReal, &c.lon}};
  if (withXy) {
    defs.push_back({"x", OFTReal, &c.x});
    defs.push_back({"y", OFTReal, &c.y});
  }
  defs.insert(defs.end(), {{"alt_m", OFTReal, &c.alt},
                           {"gps_quality", OFTInteger, &c.quality},
                           {"satellites", OFTInteger, &c.satellites},
                           {"hdop", OFTReal, &c.hdop},
                           {"flag", OFTInteger, &c.flag}});
  // An index is recorded only after its field was created; the first failure stops the creation
  // and leaves why set.
  for (const Def& d : defs) {
    if (!AddField(layer, d.name, d.type, why)) return false;
    *d.index = n++;
  }
  // The frequency columns start right after the fixed ones, as FillStation and its firstIq
  // arithmetic require.
  c.firstIq = n;
  for (const std::string& hz : FrequencyNames(header)) {
    if (!AddField(layer, ("I_" + hz).c_str(), OFTReal, why) || !AddField(layer, ("Q_" + hz).c_str(), OFTReal, why))
      return false;
  }
  return true;
}

void FillStation(OGRFeature& f, const StationColumns& c, const Station& s, bool timeAsText, bool haveXy, double x,
                 double y) {
  f.SetField(c.seq, GIntBig(s.seq));
  f.SetField(c.line, s.line);
  f.SetField(c.mark, s.mark);
  // Values that are absent (no time, no position, NaN altitude, negative quality or satellites)
  // leave their field unset, so the output holds a null there.
  if (s.hasTime) SetTime(f, c.time, s.utcMs, timeAsText);
  if (s.hasPosition) {
    f.SetField(c.lat, Round(s.lat, 1e-8));
    f.SetField(c.lon, Round(s.lon, 1e-8));
    // x and y are written only in the csv layout and only when the projection placed the station.
    if (c.x >= 0 && haveXy) {
      f.SetField(c.x, Round(x, 1e-3));
      f.SetField(c.y, Round(y, 1e-3));
    }
  }
  if (!std::isnan(s.altM)) f.SetField(c.alt, Round(s.altM, 1e-3));
  if (s.quality >= 0) f.SetField(c.quality, s.quality);
  if (s.satellites >= 0) f.SetField(c.satellites, s.satellites);
  if (!std::isnan(s.hdop)) f.SetField(c.hdop, s.hdop);
  f.SetField(c.flag, int(s.flags));
  for (int i = 0; i < s.pairs; ++i) {
    f.SetField(c.firstIq + 2 * i, Shortest(s.iq[i].ip));
    f.SetField(c.firstIq + 2 * i + 1, Shortest(s.iq[i].qd));
  }
}

// The survey lines in the order they start: the stations of each that have
// a trustworthy position.
std::vector<std::pair<int, std::vector<size_t>>> Lines(const StationSet& set) {
  std::vector<std::pair<int, std::vector<size_t>>> lines;
  std::map<int, size_t> index;
  for (size_t i = 0; i < set.stations.size(); ++i) {
    const Station& s = set.stations[i];
    if (!s.hasPosition || (s.flags & (kFlagJump | kFlagNoFix)) != 0) continue;
    auto [it, added] = index.try_emplace(s.line, lines.size());
    if (added) lines.push_back({s.line, {}});
    lines[it->second].second.push_back(i);
  }
  return lines;
}

struct Context {
  const ExportOptions& options;
  const StationSet& set;
  Projection& projection;
  std::string emPath, trackPath;
  std::vector<double> x, y; // per station, in the projection
  std::vector<char> placed; // x, y valid
};

void SetMetadata(GDALDataset* ds, const Context& cx) {
  std::string hz;
  // Joins the frequencies as whole hertz, for example "1000,5000", without a leading comma.
  for (int i = 0; i < cx.set.header.count; ++i) hz += (i ? "," : "") + HzName(cx.set.header.hz[i]);
  ds->SetMetadataItem("FREQUENCIES_HZ", hz.c_str());
  ds->SetMetadataItem("UNITS", "I_<Hz>, Q_<Hz>: in-phase and quadrature in ppm; alt_m: metres; time_utc: UTC");
  ds->SetMetadataItem("INSTRUMENT", "TAV electromagnetic induction instrument (serial not recorded in the files)");
  ds->SetMetadataItem("PROGRAM", "tavsurvey " TAV_VERSION);
  ds->SetMetadataItem("SOURCE_FILES", (cx.emPath + "," + cx.trackPath).c_str());
  ds->SetMetadataItem("POSITIONS", "interpolated linearly by instrument time between the fixes before and after");
  ds->SetMetadataItem("FLAG_BITS", "1 no fix yet, 2 quality 0, 4 HDOP over limit, 8 position jump, 16 no fix after");
  if (!cx.set.dateNote.empty()) ds->SetMetadataItem("DATES", cx.set.dateNote.c_str());
}

bool WriteStations(GDALDataset* ds, const Context& cx, bool csv, std::string& why) {
  // Each layer gets its own copy of the projection's system, which is released when the function
  // returns.
  std::unique_ptr<OGRSpatialReference> srs(cx.projection.Srs().Clone());
  char** layerOptions = nullptr;
  if (csv) {
    layerOptions = CSLSetNameValue(layerOptions, "SEPARATOR", "COMMA");
    layerOptions = CSLSetNameValue(layerOptions, "LINEFORMAT", "LF");
    layerOptions = CSLSetNameValue(layerOptions, "STRING_QUOTING", "IF_NEEDED");
  }
  // 3-D points when the track gives the altitude.
  const bool heights = std::any_of(cx.set.stations.begin(), cx.set.stations.end(),
                                   [](const Station& s) { return !std::isnan(s.altM); });
  OGRLayer* layer =
      ds->CreateLayer("stations", srs.get(), csv ? wkbNone : heights ? wkbPoint25D : wkbPoint, layerOptions);
  CSLDestroy(layerOptions);
  if (layer == nullptr) {
    why = "cannot create the stations layer: " + GdalErrors::Last();
    return false;
  }
  StationColumns c;
  // csv passes true both for the x and y columns and for text time, while gpkg gets DateTime
  // fields and point geometry instead.
  if (!CreateStationFields(layer, cx.set.header, csv, csv, c, why)) return false;
  for (size_t i = 0; i < cx.set.stations.size(); ++i) {
    const Station& s = cx.set.stations[i];
    OGRFeature f(layer->GetLayerDefn());
    // Every station is written, an unplaced one without geometry or x and y, so the table keeps
    // one row per measurement.
    FillStation(f, c, s, csv, cx.placed[i] != 0, cx.x[i], cx.y[i]);
    if (!csv && cx.placed[i]) {
      OGRPoint point(cx.x[i], cx.y[i]);
      if (heights) point.setZ(std::isnan(s.altM) ? 0.0 : s.altM);
      f.SetGeometry(&point);
    }
    if (layer->CreateFeature(&f) != OGRERR_NONE) {
      why = "cannot write station " + std::to_string(s.seq) + ": " + GdalErrors::Last();
      return false;
    }
  }
  return true;
}

bool WriteLines(GDALDataset* ds, const Context& cx, const char* name, bool kml, std::string& why) {
  std::unique_ptr<OGRSpatialReference> srs(cx.projection.Srs().Clone());
  OGRLayer* layer = ds->CreateLayer(name, srs.get(), wkbLineString, nullptr);
  if (layer == nullptr) {
    why = std::string("cannot create the ") + name + " layer: " + GdalErrors::Last();
    return false;
  }
  if (kml) {
    if (!AddField(layer, "Name", OFTString, why) || !AddField(layer, "Description", OFTString, why)) return false;
  } else {
    if (!AddField(layer, "line", OFTInteger, why) || !AddField(layer, "stations", OFTInteger, why) ||
        !AddField(layer, "start_utc", OFTDateTime, why) || !AddField(layer, "end_utc", OFTDateTime, why) ||
        !AddField(layer, "length_m", OFTReal, why))
      return false;
  }
  for (const auto& [number, members] : Lines(cx.set)) {
    OGRLineString path;
    double length = 0;
    for (size_t k = 0; k < members.size(); ++k) {
      const size_t i = members[k];
      if (!cx.placed[i]) continue;
      // Sums the straight segments between consecutive placed stations, in the units of the
      // projected x and y; kml skips it because it has no length field.
      if (path.getNumPoints() > 0 && !kml) length += std::hypot(cx.x[i] - path.getX(path.getNumPoints() - 1),
                                                                cx.y[i] - path.getY(path.getNumPoints() - 1));
      path.addPoint(cx.x[i], cx.y[i]);
    }
    // A line with fewer than two placed stations has no path and gets no feature.
    if (path.getNumPoints() < 2) continue;
    OGRFeature f(layer->GetLayerDefn());
    // Start and end times come from the first and last stations of the line, whether or not they
    // were placed.
    const Station& a = cx.set.stations[members.front()];
    const Station& b = cx.set.stations[members.back()];
    if (kml) {
      f.SetField(0, ("line " + std::to_string(number)).c_str());
      f.SetField(1, (std::to_string(members.size()) + " stations" +
                     (a.hasTime ? ", " + IsoTime(a.utcMs) + " to " + IsoTime(b.utcMs) : std::string()))
                        .c_str());
      // kml lines are drawn as white 2-pixel pens.
      f.SetStyleString("PEN(c:#FFFFFF,w:2px)");
    } else {
      f.SetField(0, number);
      f.SetField(1, int(members.size()));
      if (a.hasTime) SetTime(f, 2, a.utcMs, false);
      if (b.hasTime) SetTime(f, 3, b.utcMs, false);
      f.SetField(4, Round(length, 1e-3));
    }
    f.SetGeometry(&path);
    if (layer->CreateFeature(&f) != OGRERR_NONE) {
      why = "cannot write line " + std::to_string(number) + ": " + GdalErrors::Last();
      return false;
    }
  }
  return true;
}

bool WriteGpkg(const Context& cx, const std::string& path, std::string& why) {
  Dataset d;
  if (!CreateDataset("GPKG", path, d, why)) return false;
  SetMetadata(d.ds, cx);
  // Stations and lines are written inside one transaction, which is committed only after both
  // layers succeed.
  if (d.ds->StartTransaction() != OGRERR_NONE) {
    why = "cannot start writing " + path + ": " + GdalErrors::Last();
    return false;
  }
  if (!WriteStations(d.ds, cx, false, why) || !WriteLines(d.ds, cx, "lines", false, why)) return false;
  if (d.ds->CommitTransaction() != OGRERR_NONE) {
    why = "cannot finish " + path + ": " + GdalErrors::Last();
    return false;
  }
  return d.Close(why);
}

bool WriteCsv(const Context& cx, const std::string& path, std::string& why) {
  Dataset d;
  // The csv output gets no dataset metadata; its coordinate system goes to the .prj that Export
  // writes next.
  if (!CreateDataset("CSV", path, d, why)) return false;
  if (!WriteStations(d.ds, cx, true, why)) return false;
  return d.Close(why);
}

// The coordinate system in the ESRI WKT that .prj files hold.
bool WritePrj(const Projection& projection, const std::string& path, std::string& why) {
  char* wkt = nullptr;
  // ESRI's WKT1 dialect, as the comment above requires for .prj files.
  const char* const options[] = {"FORMAT=WKT1_ESRI", nullptr};
  if (projection.Srs().exportToWkt(&wkt, options) != OGRERR_NONE || wkt == nullptr) {
    CPLFree(wkt);
    why = "cannot describe " + projection.Name() + " for the .prj file";
    return false;
  }
  const std::string text(wkt);
  CPLFree(wkt);
  VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
  const bool ok = file != nullptr && VSIFWriteL(text.data(), 1, text.size(), file) == text.size();
  // A failing close also fails the write; the branch below then replaces why with the same uniform
  // message.
  if (file != nullptr && VSIFCloseL(file) != 0) why = "cannot write " + path;
  if (!ok || !why.empty()) {
    why = "cannot write " + path;
    return false;
  }
  return true;
}

bool WriteEmagpy(const Context& cx, const std::string& path, size_t& written, std::string& why) {
  Dataset d;
  if (!CreateDataset("CSV", path, d, why)) return false;
  char** layerOptions = CSLSetNameValue(nullptr, "LINEFORMAT", "LF");
  layerOptions = CSLSetNameValue(layerOptions, "STRING_QUOTING", "IF_NEEDED");
  OGRLayer* layer = d.ds->CreateLayer("emagpy", nullptr, wkbNone, layerOptions);
  CSLDestroy(layerOptions);
  if (layer == nullptr) {
    why = "cannot create the table: " + GdalErrors::Last();
    return false;
  }
  if (!AddField(layer, "x", OFTReal, why) || !AddField(layer, "y", OFTReal, why) ||
      !AddField(layer, "elevation", OFTReal, why))
    return false;
  // Builds column prefixes such as "HCP1.66" and "h0", so that at 15000 Hz the in-phase column is
  // "HCP1.66f15000h0_inph".
  const std::string coil = cx.options.coil + Short(cx.options.spacingM);
  const std::string height = "h" + Short(cx.options.heightM);
  for (int i = 0; i < cx.set.header.count; ++i) {
    const std::string name = coil + "f" + HzName(cx.set.header.hz[i]) + height;
    if (!AddField(layer, (name + "_inph").c_str(), OFTReal, why) || !AddField(layer, (name + "_quad").c_str(), OFTReal, why))
      return false;
  }
  written = 0;
  for (size_t i = 0; i < cx.set.stations.size(); ++i) {
    const Station& s = cx.set.stations[i];
    if (!cx.placed[i] || (s.flags & kUnusable) != 0) continue;
    OGRFeature f(layer->GetLayerDefn());
    f.SetField(0, Round(cx.x[i], 1e-3));
    f.SetField(1, Round(cx.y[i], 1e-3));
    // A missing altitude is written as elevation 0.
    f.SetField(2, std::isnan(s.altM) ? 0.0 : Round(s.altM, 1e-3));
    for (int k = 0; k < s.pairs; ++k) {
      // Values in ppm are divided by 1000, so 1500 ppm is written as 1.5.
      f.SetField(3 + 2 * k, Shortest(s.iq[k].ip / 1000.0f));
      f.SetField(4 + 2 * k, Shortest(s.iq[k].qd / 1000.0f));
    }
    if (layer->CreateFeature(&f) != OGRERR_NONE) {
      why = "cannot write station " + std::to_string(s.seq) + ": " + GdalErrors::Last();
      return false;
    }
    ++written;
  }
  // A table without rows counts as a failure, so Export exits with 1 and commits nothing.
  if (written == 0) {
    why = "no station has a trustworthy position (every one is flagged): nothing for EMagPy";
    return false;
  }
  return d.Close(why);
}

// Blue (low) through green to red (high).
std::string Colour(double f) {
  // Maps f from 0 to 1 onto colours: 0 gives #0000FF, 0.5 gives #80FF80 (r and b are 127.5 rounded
  // to 128) and 1 gives #FF0000. Values outside [0, 1] are clamped first.
  f = std::clamp(f, 0.0, 1.0);
  const int r = int(std::lround(255 * std::clamp(2 * f - 0.5, 0.0, 1.0)));
  const int g = int(std::lround(255 * (1 - std::fabs(2 * f - 1))));
  const int b = int(std::lround(255 * std::clamp(1.5 - 2 * f, 0.0, 1.0)));
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
  return text;
}

// Google Earth's own round marker.
constexpr const char* kDot = "http://maps.google.com/mapfiles/kml/shapes/placemark_circle.png";

bool WriteKml(const Context& cx, const std::string& path, int freq, std::string& why) {
  Dataset d;
  // libkml writes the stations' colours (IconStyle); the plain KML driver drops them.
  const bool libkml = GetGDALDriverManager()->GetDriverByName("LIBKML") != nullptr;
  if (!CreateDataset(libkml ? "LIBKML" : "KML", path, d, why)) return false;
  // Lines are written first, so their layer precedes the stations.
  if (!WriteLines(d.ds, cx, "lines", true, why)) return false;
  std::unique_ptr<OGRSpatialReference> srs(cx.projection.Srs().Clone());
  OGRLayer* layer = d.ds->CreateLayer("stations", srs.get(), wkbPoint, nullptr);
  if (layer == nullptr) {
    why = "cannot create the stations layer: " + GdalErrors::Last();
    return false;
  }
  if (!AddField(layer, "Name", OFTString, why) || !AddField(layer, "Description", OFTString, why)) return false;
  // Colours span the 2nd to 98th percentile, so that one spike does not flatten the rest.
  std::vector<float> values;
  for (size_t i = 0; i < cx.set.stations.size(); ++i)
    if (cx.placed[i] && (cx.set.stations[i].flags & kUnusable) == 0) values.push_back(cx.set.stations[i].iq[freq].qd);
  if (values.empty()) {
    why = "no station has a trustworthy position (every one is flagged): nothing to show";
    return false;
  }
  std::sort(values.begin(), values.end());
  // With 50 values, lo is values[1] and hi is values[49]. With one value both are values[0], so hi
  // equals lo and every point gets the middle colour from 0.5.
  const double lo = values[values.size() * 2 / 100], hi = values[values.size() * 98 / 100];
  const std::string hz = HzName(cx.set.header.hz[freq]);
  for (size_t i = 0; i < cx.set.stations.size(); ++i) {
    const Station& s = cx.set.stations[i];
    if (!cx.placed[i] || (s.flags & kUnusable) != 0) continue;
    OGRFeature f(layer->GetLayerDefn());
    char text[160];
    std::snprintf(text, sizeof text, "Q %s Hz = %.6g ppm, I = %.6g ppm, line %d", hz.c_str(),
                  double(s.iq[freq].qd), double(s.iq[freq].ip), s.line);
    f.SetField(0, std::to_string(s.seq).c_str());
    f.SetField(1, (std::string(text) + (s.hasTime ? ", " + IsoTime(s.utcMs) : std::string())).c_str());
    // Values beyond the percentiles fall outside [0, 1] and are clamped by Colour to the end
    // colours.
    f.SetStyleString(("SYMBOL(id:\"" + std::string(kDot) + "\",c:" + Colour(hi > lo ? (s.iq[freq].qd - lo) / (hi - lo) : 0.5) + ")").c_str());
    OGRPoint point(cx.x[i], cx.y[i]);
    f.SetGeometry(&point);
    if (layer->CreateFeature(&f) != OGRERR_NONE) {
      why = "cannot write station " + std::to_string(s.seq) + ": " + GdalErrors::Last();
      return false;
    }
  }
  return d.Close(why);
}

} // namespace

int Export(const ExportOptions& options) {
  const std::string base = SurveyBase(options.base);
  const std::string emPath = base + "_em.csv", trackPath = base + "_track.csv";

  // Checked before any file is read, because the survey files do not hold these values.
  if (options.format == ExportFormat::kEmagpy && (options.coil.empty() || options.spacingM <= 0 || options.heightM < 0))
    return Fail("emagpy needs the coil orientation, separation and height above ground, and the survey files do "
                "not record them: give --coil HCP|VCP --spacing M --height M");

  std::string why;
  // The order of this array must match the underlying values of ExportFormat, which index it.
  const char* extension[] = {".gpkg", ".csv", "_emagpy.csv", ".kml"};
  const std::string out = !options.out.empty() ? options.out : base + extension[int(options.format)];
  const bool table = options.format == ExportFormat::kCsv || options.format == ExportFormat::kEmagpy;
  // fs::path's extension test is case-sensitive, so "out.CSV" is refused.
  if (table && fs::path(out).extension() != ".csv") return Fail("a csv or emagpy file's name ends in .csv: " + out);
  std::vector<std::string> outputs = {out};
  // The .prj takes the stem of the table: "a/b.csv" gives "a/b.prj".
  if (options.format == ExportFormat::kCsv) outputs.push_back(fs::path(out).replace_extension(".prj").string());
  if (!CheckFolder(out, why)) return Fail(why);
  for (const std::string& path : outputs) {
    std::error_code ec;
    // When exists fails, it reports false through ec, so a path that cannot be checked is treated
    // as free.
    if (fs::exists(path, ec) && !options.force) return Fail(path + " exists: choose another --out or add --force");
  }

  LoadOptions load;
  load.maxHdop = options.maxHdop;
  load.dateOverrideMs = options.dateOverrideMs;
  StationSet set;
  if (!LoadStations(emPath, trackPath, load, set, why)) return Fail(why);
  // Damaged and unmatched lines only cause warnings; the export goes on.
  if (set.damagedEm > 0)
    std::fprintf(stderr, "tavsurvey export: %s: %zu damaged lines skipped\n", emPath.c_str(), set.damagedEm);
  if (set.damagedTrack > 0)
    std::fprintf(stderr, "tavsurvey export: %s: %zu damaged lines skipped\n", trackPath.c_str(), set.damagedTrack);
  if (set.unmatched > 0)
    std::fprintf(stderr, "tavsurvey export: %zu measurements have no line of their own in %s\n", set.unmatched,
                 trackPath.c_str());
  // With no positioned station there is nothing to place, so the export fails with exit 1.
  if (set.positioned == 0)
    return Fail((set.haveTrack ? trackPath + " gives no position for any measurement"
                               : "no track file " + trackPath + ": no positions") +
                "; nothing to export (tavsurvey plot without --map draws the profiles)");
  // The frequency is checked for every format, although only kml uses it, so an unknown --freq
  // fails any export.
  const int freq = ChooseFrequency(set.header, options.freq);
  if (freq < 0) return Fail("the survey has no frequency " + Short(options.freq));

  GDALAllRegister();
  GdalErrors errors;
  Projection projection;
  // kml is always 4326. Otherwise --epsg applies, and without it the UTM zone of the survey's
  // centre.
  const int epsg = options.format == ExportFormat::kKml ? 4326
                   : options.epsg != 0                  ? options.epsg
                                                        : UtmEpsg(set.centreLat, set.centreLon);
  if (!projection.Open(epsg, why)) return Fail(why);

  Context cx{options, set, projection, emPath, trackPath, {}, {}, {}};
  const size_t n = set.stations.size();
  cx.x.assign(n, 0);
  cx.y.assign(n, 0);
  cx.placed.assign(n, 0);
  size_t flagged = 0;
  for (size_t i = 0; i < n; ++i) {
    const Station& s = set.stations[i];
    if (s.flags != 0) ++flagged;
    // A station counts as placed only if it has a position and the projection accepted it; the
    // writers use only placed stations for points and lines.
    if (s.hasPosition && projection.Forward(s.lon, s.lat, cx.x[i], cx.y[i])) cx.placed[i] = 1;
  }

  Staging staging;
  const std::string tmp = staging.Add(out);
  // Only WriteEmagpy changes written; for the other formats the report gives every station.
  size_t written = n;
  bool ok = false;
  switch (options.format) {
  case ExportFormat::kGpkg: ok = WriteGpkg(cx, tmp, why); break;
  case ExportFormat::kCsv: {
    // The system beside the table, as GIS programs look for it.
    ok = WriteCsv(cx, tmp, why) && WritePrj(projection, staging.Add(outputs[1]), why);
    break;
  }
  case ExportFormat::kEmagpy: ok = WriteEmagpy(cx, tmp, written, why); break;
  case ExportFormat::kKml: ok = WriteKml(cx, tmp, freq, why); break;
  }
  if (!ok) return Fail(why);
  // The export counts as written only after the staged outputs are committed.
  if (!staging.Commit(why)) return Fail(why);

  if (!set.dateNote.empty()) std::printf("%s\n", set.dateNote.c_str());
  std::printf("positions interpolated by instrument time between fixes (%zu fixes); %zu of %zu stations flagged\n",
              set.fixes, flagged, n);
  std::printf("wrote %zu stations to %s in %s\n", written, out.c_str(), projection.Name().c_str());
  return 0;
}

int RunExport(int argc, char** argv) {
  ExportOptions options;
  // The flag returns true only for --force, setting options.force inside the && so that the
  // assignment runs only on a match.
  const ArgumentWalk walk = WalkArguments(
      argc, argv, "export", options.base, [&](std::string_view name) { return name == "--force" && (options.force = true); },
      [&](std::string_view name, const char* value) -> std::string {
        const std::string_view v = value;
        if (name == "--format") {
          if (v == "gpkg") options.format = ExportFormat::kGpkg;
          else if (v == "csv") options.format = ExportFormat::kCsv;
          else if (v == "emagpy") options.format = ExportFormat::kEmagpy;
          else if (v == "kml") options.format = ExportFormat::kKml;
          else return "--format takes gpkg, csv, emagpy or kml";
        } else if (name == "--out") {
          // An empty --out would otherwise fall back to the default name silently.
          if (v.empty()) return "--out takes a file name";
          options.out = value;
        } else if (name == "--epsg") {
          if (!ParseEpsg(v, options.epsg)) return "--epsg takes an EPSG code, for example 32632 or 4326";
        } else if (name == "--max-hdop") {
          if (!ParseNumber(v, 0.1, 100, options.maxHdop)) return "--max-hdop takes 0.1 to 100";
        } else if (name == "--coil") {
          if (v != "HCP" && v != "VCP") return "--coil takes HCP or VCP";
          options.coil = value;
        } else if (name == "--spacing") {
          if (!ParseNumber(v, 0.01, 100, options.spacingM)) return "--spacing takes metres (0.01 to 100)";
        } else if (name == "--height") {
          if (!ParseNumber(v, 0, 100, options.heightM)) return "--height takes metres (0 to 100)";
        } else if (name == "--freq") {
          // Values from 1 up are accepted, because ChooseFrequency takes either hertz or the
          // frequency's number.
          if (!ParseNumber(v, 1, 1e10, options.freq)) return "--freq takes a frequency in Hz or its number";
        } else if (name == "--date") {
          // The date of the last fix, for files whose track has none.
          if (!ParseDate(value, options.dateOverrideMs)) return "--date takes YYYY-MM-DD";
        } else {
          return "unknown option " + std::string(name);
        }
        return {};
      });
  // --help prints the usage and exits with 0 before any other check.
  if (walk.help) {
    std::fputs(kExportUsage, stdout);
    return 0;
  }
  if (!walk.problem.empty()) return UsageError(walk.problem);
  // The walk leaves base empty when no bare word was given.
  if (options.base.empty()) return UsageError("export needs the survey's BASE");
  return Export(options);
}

} // namespace survey
