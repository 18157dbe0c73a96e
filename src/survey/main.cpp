// tavsurvey: record a survey with a live view, then plot it.
//
//   tavsurvey record --port PORT --out BASE [--seconds N] [--rate HZ]
//   tavsurvey plot BASE [--out FILE.png|.svg|.pdf] [--map] [--size WxH] [--freq N]
//   tavsurvey export BASE [--format gpkg|csv|emagpy|kml] [--out FILE] [--epsg N] ...
//   tavsurvey grid BASE [--out FILE.tif] [--freq HZ|all] [--component I|Q|both] ...
//   tavsurvey --help | --version
//
// A client of libWcTAV32 like any other: it uses the public header only.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "arguments.h"
#include "export.h"
#include "grid.h"
#include "plot.h"
#include "record.h"
#include "system.h"
#include "tav_version.h"

namespace {

using survey::ParseNumber;

// The exit code for every usage problem; the help text lists it as 2, next to the commands' codes
// 0, 1 and 3.
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: tavsurvey record --port PORT --out BASE [--seconds N] [--rate HZ]\n"
    "       tavsurvey plot BASE [--out FILE.png|.svg|.pdf] [--map] [--size WxH] [--freq N]\n"
    "       tavsurvey export BASE [--format gpkg|csv|emagpy|kml] [--out FILE] [--epsg N] ...\n"
    "       tavsurvey grid BASE [--out FILE.tif] [--freq HZ|all] [--component I|Q|both] ...\n"
    "       tavsurvey --help | --version\n"
    "\n"
    "record  connects to the instrument on PORT, logs a survey to BASE_em.csv and\n"
    "        BASE_gps.csv (the library's logs) and BASE_track.csv (the GPS fix of\n"
    "        every measurement), and shows it live on the terminal.\n"
    "        Keys: space pause/resume (resuming starts a new line), m mark, q end.\n"
    "        Without a terminal, or with --seconds, it prints one progress line a\n"
    "        second and ends after N seconds or on SIGINT/SIGTERM.\n"
    "  --rate HZ     how often the live view is redrawn and samples the values\n"
    "                for its one-minute sparklines (0.5 to 25, default 4); the\n"
    "                instrument's own rate and the files are not affected.\n"
    "  exit codes: 0 done, 1 could not start or write, 2 usage, 3 the port went away\n"
    "              or the instrument stopped answering (files closed and complete)\n"
    "\n"
    "plot    draws BASE_em.csv (with positions from BASE_track.csv when present):\n"
    "        one panel per frequency, in-phase and quadrature along the track, or\n"
    "        with --map the track coloured by the quadrature of one frequency.\n"
    "  --out FILE    .png, .svg or .pdf (default BASE_profile.png, BASE_map.png;\n"
    "                with --freq BASE_profile_<Hz>Hz.png, BASE_map_<Hz>Hz.png)\n"
    "  --size WxH    picture size in pixels (points for .svg and .pdf)\n"
    "  --freq N      one frequency: in Hz as in the file, or its number 1..n\n"
    "                (the map's default is the first)\n"
    "  exit codes: 0 drawn, 1 nothing drawn (missing, empty or damaged file), 2 usage\n"
    "\n"
    "export  writes the survey with its positions as GeoPackage, CSV, EMagPy or KML\n"
    "        (tavsurvey export --help lists its options)\n"
    "grid    grids the survey into a GeoTIFF, one band per frequency and component\n"
    "        (tavsurvey grid --help lists its options)\n";

// The usage text on standard output (0), or one line on what is wrong and
// where to look (kUsage).
int Usage(const char* problem) {
  // A null problem means help was asked for. The whole text goes to standard output and the exit
  // code is 0, so `tavsurvey --help` succeeds.
  if (problem == nullptr) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  std::fprintf(stderr, "tavsurvey: %s (see tavsurvey --help)\n", problem);
  return kUsage;
}

// True only when something comes before one of the three extensions, so a bare ".png" is refused.
// The match is case-sensitive, so "map.PNG" is refused.
bool PictureName(std::string_view path) {
  for (std::string_view ext : {".png", ".svg", ".pdf"})
    if (path.size() > ext.size() && path.substr(path.size() - ext.size()) == ext) return true;
  return false;
}

// "1200x800" -> 1200, 800.
bool ParseSize(std::string_view text, int& width, int& height) {
  // Both sides go through ParseNumber with bounds of 100 to 10000 and must then be whole numbers.
  // "1200x800" gives 1200 and 800. "1200.5x800", "50x800" or "1200" with no x return false and
  // leave width and height unchanged.
  const size_t x = text.find('x');
  double w = 0, h = 0;
  if (x == std::string_view::npos || !ParseNumber(text.substr(0, x), 100, 10000, w) ||
      !ParseNumber(text.substr(x + 1), 100, 10000, h) || w != int(w) || h != int(h))
    return false;
  width = int(w);
  height = int(h);
  return true;
}

int RunRecord(int argc, char** argv) {
  survey::RecordOptions options;
  // Options are read as name and value pairs from argv[2] on; the ++i at the end of each pass
  // steps over the value.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Tested before the value check, so --help also works as the last argument.
    if (arg == "--help" || arg == "-h") return Usage(nullptr);
    // Any other option given last has no value. The temporary string lives until Usage returns, so
    // its c_str stays valid for the message.
    if (value == nullptr) return Usage(("missing value after " + std::string(arg)).c_str());
    if (arg == "--port") {
      options.port = value;
    } else if (arg == "--out") {
      options.base = value;
    } else if (arg == "--seconds") {
      // The lower bound of 0.1 refuses 0; Loop treats a value not above 0 as no time limit.
      if (!ParseNumber(value, 0.1, 1e7, options.seconds)) return Usage("--seconds takes a number of seconds above 0");
    } else if (arg == "--rate") {
      if (!ParseNumber(value, 0.5, 25, options.rateHz)) return Usage("--rate takes 0.5 to 25 (redraws per second)");
    } else {
      return Usage(("unknown option " + std::string(arg)).c_str());
    }
    ++i;
  }
  // Checked only after every option has been read, so --port and --out may come in either order.
  if (options.port.empty()) return Usage("record needs --port");
  if (options.base.empty()) return Usage("record needs --out");
  const bool interactive = survey::Interactive();
  // Only character handling follows the environment, and only when there is a terminal. Number
  // formatting and parsing keep the C locale's decimal point.
  if (interactive) std::setlocale(LC_CTYPE, ""); // the view's sparkline glyphs; numbers stay in the C locale
  return survey::Record(options, interactive);
}

int RunPlot(int argc, char** argv) {
  survey::PlotOptions options;
  // The flag callback accepts only --map and sets options.map as a side effect of the &&. The
  // value callback returns "" on success, or the message that Usage prints.
  const survey::ArgumentWalk walk = survey::WalkArguments(
      argc, argv, "plot", options.base, [&](std::string_view name) { return name == "--map" && (options.map = true); },
      [&](std::string_view name, const char* value) -> std::string {
        if (name == "--out") {
          if (!PictureName(value)) return "--out takes a picture name ending in .png, .svg or .pdf";
          options.out = value;
        } else if (name == "--size") {
          if (!ParseSize(value, options.width, options.height)) return "--size takes WxH, each 100 to 10000";
        } else if (name == "--freq") {
          if (!ParseNumber(value, 1, 1e10, options.freq)) return "--freq takes a frequency in Hz or its number";
        } else {
          return "unknown option " + std::string(name);
        }
        return {};
      });
  // Help is answered before any problem and before the BASE check, so `tavsurvey plot --help`
  // needs no BASE.
  if (walk.help) return Usage(nullptr);
  if (!walk.problem.empty()) return Usage(walk.problem.c_str());
  if (options.base.empty()) return Usage("plot needs the survey's BASE");
  return survey::Plot(options);
}

} // namespace

int main(int argc, char** argv) {
  // With no command there is nothing to dispatch: a one-line hint and exit code 2, not the whole
  // text.
  if (argc < 2) return Usage("say record or plot");
  const std::string_view command = argv[1];
  if (command == "record") return RunRecord(argc, argv);
  if (command == "plot") return RunPlot(argc, argv);
  // export and grid read their own arguments, their own --help included.
  if (command == "export") return survey::RunExport(argc, argv);
  if (command == "grid") return survey::RunGrid(argc, argv);
  if (command == "--help" || command == "-h") return Usage(nullptr);
  if (command == "--version") {
    std::printf("tavsurvey %s\n", TAV_VERSION);
    return 0;
  }
  // Anything else, an option placed before the command included, ends in a usage error that names
  // it.
  return Usage(("unknown command " + std::string(command)).c_str());
}
