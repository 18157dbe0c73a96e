/*
 * Draws the live survey screen with curses and formats the texts it shares with the plain progress
 * line. LiveView::Open creates a curses screen on the given output and notes whether the locale is
 * UTF-8, which picks block glyphs or ASCII for the sparklines. Draw redraws the whole screen from
 * a Snapshot, History and ViewState each time and does nothing before Open. Key waits a bounded
 * time for one key, and Close ends curses. Sparkline reduces a value series to one level per
 * screen cell, and Draw paints those levels in colour.
 */
#include "view.h"

#include <curses.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>

namespace survey {

namespace {

// Colour pairs.
enum : short { kGood = 1, kWarn, kBad, kInPhase, kQuadrature };

// The eight glyphs run from lowest to highest and are indexed by the levels Sparkline returns, so
// both tables must keep kLevels entries.
const char* const kUnicodeLevels[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
const char* const kAsciiLevels[] = {"_", ".", ":", "-", "=", "+", "*", "#"};
constexpr int kLevels = 8;

// Only queries the current LC_CTYPE locale and matches its lowercased name against "utf-8" or
// "utf8". A program that never set its locale reports the default name here, and the ASCII glyphs
// are used.
bool Utf8Locale() {
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  if (name == nullptr) return false;
  std::string text(name);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

// printf into a std::string.
template <class... Args> std::string Format(const char* format, Args... args) {
  // Output beyond 511 characters is cut by snprintf.
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Truncates to whole seconds and does not wrap hours at 24. For example, 3725.9 gives 01:02:05.
std::string ClockText(double seconds) {
  const long s = long(seconds);
  return Format("%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
}

// Signs become hemisphere letters, so a latitude of -33.5 prints as 33.5000000 S. Zero counts as N
// or E.
std::string Position(const Fix& fix) {
  return Format("%.7f %c  %.7f %c", std::fabs(fix.lat), fix.lat < 0 ? 'S' : 'N', std::fabs(fix.lon),
                fix.lon < 0 ? 'W' : 'E');
}

// Wraps to one day first. For example, 90061000 ms (25 h 1 min 1 s) shows as 01:01:01 UTC.
std::string UtcText(uint32_t ms) {
  ms %= 86400000u;
  return Format("%02u:%02u:%02u UTC", ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u);
}

// Text at (row, col), cut at the right edge.
void Put(int row, int col, const std::string& text, attr_t attributes = A_NORMAL) {
  // Rows off the screen, and text starting past the right edge, draw nothing. mvaddnstr writes at
  // most the COLS - col columns that are left.
  if (row < 0 || row >= LINES || col >= COLS) return;
  attron(attributes);
  mvaddnstr(row, col, text.c_str(), COLS - col);
  attroff(attributes);
}

// Without colour support the pairs are never initialised, so every colour request falls back to
// normal text.
attr_t Colour(short pair) { return has_colors() ? COLOR_PAIR(pair) : A_NORMAL; }

} // namespace

std::vector<int> Sparkline(const std::vector<float>& values, int width, int levels) {
  // Every cell starts at -1 (blank), and the result always has max(width, 0) cells.
  std::vector<int> cells(size_t(std::max(width, 0)), -1);
  if (width <= 0 || values.empty() || levels <= 0) return cells;
  // Newest values at the right; with fewer values than cells, one value per
  // cell. Values that are no numbers (the line is hostile) leave gaps.
  const size_t n = values.size();
  const size_t used = std::min(n, size_t(width));
  std::vector<double> means(used, std::nan(""));
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (size_t c = 0; c < used; ++c) {
    // Cell c averages the values in [c*n/used, (c+1)*n/used). With 120 values and 40 cells, each
    // cell averages 3 values. With 10 values and 40 cells, used is 10 and each cell gets one
    // value.
    const size_t from = c * n / used, to = (c + 1) * n / used;
    double sum = 0;
    int count = 0;
    for (size_t i = from; i < to; ++i) {
      if (!std::isfinite(values[i])) continue;
      sum += values[i];
      ++count;
    }
    // A cell without a finite value stays NaN, so it is drawn blank and takes no part in lo and
    // hi.
    if (count == 0) continue;
    means[c] = sum / count;
    lo = std::min(lo, means[c]);
    hi = std::max(hi, means[c]);
  }
  const double span = hi - lo;
  for (size_t c = 0; c < used; ++c) {
    if (std::isnan(means[c])) continue;
    // Scales each mean between the smallest and largest cell mean. When all means are equal (span
    // 0), every drawn cell gets the middle level, 4 of 8. For the top mean f is 1, which would
    // give levels, so min caps it at levels - 1.
    const double f = span > 0 ? (means[c] - lo) / span : 0.5;
    // Cells are right-aligned: with 10 means in 40 cells, the first 30 stay -1.
    cells[size_t(width) - used + c] = std::min(int(f * levels), levels - 1);
  }
  return cells;
}

// Uses decimal units. For example, 1500 bytes gives 1.5 kB and 2345678 gives 2.35 MB.
std::string SizeText(uint64_t bytes) {
  if (bytes < 1000) return Format("%llu B", static_cast<unsigned long long>(bytes));
  if (bytes < 1000000) return Format("%.1f kB", double(bytes) / 1e3);
  if (bytes < 1000000000) return Format("%.2f MB", double(bytes) / 1e6);
  return Format("%.2f GB", double(bytes) / 1e9);
}

const char* FixQualityName(int quality) {
  static const char* const names[] = {"no fix", "GPS", "differential", "PPS", "RTK fixed",
                                      "RTK float", "estimated", "manual", "simulated"};
  // The index is the fix quality number, and anything outside 0 to 8 reads "unknown".
  return quality >= 0 && quality < int(std::size(names)) ? names[quality] : "unknown";
}

// Coordinates appear only for a held, valid fix. The PAUSED, silence (from 2 s) and write-error
// notes are appended in that order.
std::string ProgressLine(const Snapshot& s, const ViewState& state) {
  std::string gps = "no fix";
  if (s.haveFix && s.fix.valid) {
    gps = Format("fix %d, %d sats, %.7f %.7f", s.fix.quality, s.fix.satellites, s.fix.lat, s.fix.lon);
  }
  std::string line = Format("%5.0f s  received %llu (%.1f/s)  lost %llu  line %d  mark %d  %s  %s %s",
                            state.elapsed, static_cast<unsigned long long>(s.logged), state.rate,
                            static_cast<unsigned long long>(s.lost),
                            state.lineNo, state.markNo, gps.c_str(), state.emName.c_str(), SizeText(s.emBytes).c_str());
  if (state.paused) line += Format("  PAUSED (arriving %.1f/s, not logged)", state.arriving);
  if (state.silentFor >= 2) line += Format("  no measurements for %.0f s", state.silentFor);
  if (s.writeErrors > 0) line += Format("  WRITE ERRORS %d", s.writeErrors);
  return line;
}

LiveView::~LiveView() { Close(); }

bool LiveView::Open(std::FILE* output) {
  // A second Open while a screen exists keeps the current one.
  if (screen_ != nullptr) return true;
  // A null terminal type makes curses use the TERM environment variable. Keys always come from
  // standard input.
  SCREEN* screen = newterm(nullptr, output, stdin);
  if (screen == nullptr) return false;
  screen_ = screen;
  // Makes this screen current for the stdscr-based calls below and in Draw.
  set_term(screen);
  unicode_ = Utf8Locale();
  cbreak(); // Ctrl-C still raises SIGINT, which ends the survey cleanly
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    init_pair(kGood, COLOR_GREEN, -1);
    init_pair(kWarn, COLOR_YELLOW, -1);
    init_pair(kBad, COLOR_RED, -1);
    init_pair(kInPhase, COLOR_CYAN, -1);
    init_pair(kQuadrature, COLOR_MAGENTA, -1);
  }
  return true;
}

void LiveView::Close() {
  if (screen_ == nullptr) return;
  // endwin restores the terminal before delscreen frees the screen. Clearing screen_ makes a
  // second Close, or the destructor after Close, do nothing.
  endwin();
  delscreen(static_cast<SCREEN*>(screen_));
  screen_ = nullptr;
}

int LiveView::Key(int timeoutMs) {
  if (screen_ == nullptr) return -1;
  // Sets how long getch waits: 0 returns at once, and a negative value waits without limit.
  timeout(timeoutMs);
  const int key = getch();
  return key == ERR ? -1 : key;
}

void LiveView::Draw(const Snapshot& s, const History& history, const ViewState& state) {
  if (screen_ == nullptr) return;
  erase(); // the off-screen copy only: refresh sends the difference

  // Title bar.
  attron(A_REVERSE);
  mvhline(0, 0, ' ', COLS);
  attroff(A_REVERSE);
  Put(0, 1, "tavsurvey  " + state.port + "  " + ClockText(state.elapsed), A_REVERSE | A_BOLD);
  const std::string mode = state.paused ? " PAUSED - not logging " : " RECORDING ";
  Put(0, std::max(0, COLS - int(mode.size()) - 1), mode,
      A_BOLD | (state.paused ? Colour(kWarn) | A_REVERSE : Colour(kGood) | A_REVERSE));

  // One row per receive frequency: latest values and their last minute.
  const int sparkWidth = std::max(0, (COLS - 40) / 2);
  // Two sparklines share the width left after about 40 fixed columns. On an 80-column terminal
  // sparkWidth is 20, so qdColumn is 47 and qdSpark is 59.
  const int ipColumn = 13, ipSpark = 25, qdColumn = ipSpark + sparkWidth + 2, qdSpark = qdColumn + 12;
  int row = 2;
  Put(row, 1, "Frequency", A_BOLD);
  Put(row, ipColumn, "In-phase ppm", A_BOLD);
  Put(row, qdColumn, "Quadrat. ppm", A_BOLD);
  // Labels are shown only when a sparkline is wide enough to hold one.
  if (sparkWidth >= 12) {
    Put(row, ipSpark, "last minute", A_DIM);
    Put(row, qdSpark, "last minute", A_DIM);
  }
  const char* const* glyphs = unicode_ ? kUnicodeLevels : kAsciiLevels;
  // Frequency rows stop early so that the last eight screen rows stay free for the sections below
  // and the key line.
  for (int i = 0; i < int(state.hz.size()) && row + 1 < LINES - 8; ++i) {
    ++row;
    // Frequencies beyond the snapshot's count show a dash, but their sparklines are still drawn
    // from history.
    const bool have = i < s.count;
    Put(row, 1, Format("%7.0f Hz", state.hz[size_t(i)]));
    Put(row, ipColumn, have ? Format("%11.3f", double(s.latest[i].ip)) : std::string("          -"));
    Put(row, qdColumn, have ? Format("%11.3f", double(s.latest[i].qd)) : std::string("          -"));
    const int columns[2] = {ipSpark, qdSpark};
    const std::vector<float>* series[2] = {&history.Ip(i), &history.Qd(i)};
    for (int k = 0; k < 2; ++k) {
      const std::vector<int> cells = Sparkline(*series[k], sparkWidth, kLevels);
      attron(Colour(k == 0 ? kInPhase : kQuadrature));
      for (int c = 0; c < int(cells.size()) && columns[k] + c < COLS; ++c) {
        // Each glyph takes one screen cell, so cell c goes to column columns[k] + c. Blank cells
        // leave what erase cleared.
        if (cells[size_t(c)] >= 0) mvaddstr(row, columns[k] + c, glyphs[cells[size_t(c)]]); // one cell each
      }
      attroff(Colour(k == 0 ? kInPhase : kQuadrature));
    }
  }
  row += 2;

  // GPS.
  std::string gps = "no fix yet";
  attr_t gpsColour = Colour(kWarn);
  // A fix that is held but not valid shows its quality and satellites in warning colour. Only a
  // valid fix adds position and time and switches to normal text.
  if (s.haveFix) {
    gps = Format("fix %d (%s), %d satellites", s.fix.quality, FixQualityName(s.fix.quality), s.fix.satellites);
    if (s.fix.valid) {
      gps += "   " + Position(s.fix) + "   " + UtcText(s.fix.utcMs);
      gpsColour = A_NORMAL;
    }
  }
  Put(row, 1, "GPS", A_BOLD);
  Put(row++, 11, gps, gpsColour);

  // Records.
  Put(row, 1, "Records", A_BOLD);
  // While paused the logged rate reads 0.0/s, and the arrival rate is shown instead.
  const std::string counts =
      state.paused ? Format("0.0/s (arriving %.1f/s, not logged)   received %llu   ", state.arriving,
                            static_cast<unsigned long long>(s.logged))
                   : Format("%.1f/s   received %llu   ", state.rate, static_cast<unsigned long long>(s.logged));
  const std::string lost = Format("lost %llu", static_cast<unsigned long long>(s.lost));
  Put(row, 11, counts);
  // The lost count follows the counts on the same row and turns red and bold once anything is
  // lost.
  Put(row, 11 + int(counts.size()), lost, s.lost > 0 ? Colour(kBad) | A_BOLD : Colour(kGood));
  if (state.silentFor >= 2) {
    // The silence warning starts three columns after the lost count, from 2 s without a
    // measurement.
    Put(row, 11 + int(counts.size() + lost.size()) + 3, Format("no measurements for %.0f s", state.silentFor),
        Colour(kBad) | A_BOLD);
  }
  ++row;

  // Log files.
  Put(row, 1, "Log", A_BOLD);
  // The log row turns red on a file error or on write errors, and bold only for write errors.
  Put(row++, 11,
      Format("%s  %s   line %d   mark %d   track %s", state.emName.c_str(), SizeText(s.emBytes).c_str(),
             state.lineNo, state.markNo, state.trackName.c_str()) +
          (s.writeErrors > 0 ? Format("   WRITE ERRORS %d (disk full?)", s.writeErrors) : std::string()),
      s.fileError || s.writeErrors > 0 ? Colour(kBad) | (s.writeErrors > 0 ? A_BOLD : 0) : A_NORMAL);

  // Power, from the status word.
  Put(row, 1, "Power", A_BOLD);
  if (s.haveStatus) {
    // Each flag shows yes or no from its bit in the status word.
    auto yes = [&](uint32_t bit) { return (s.statusWord & bit) ? "yes" : "no"; };
    Put(row++, 11, Format("battery %s   charger %s   external power %s   acquisition %s", yes(kBatteryPresent),
                          yes(kChargerPresent), yes(kExternalPower), (s.statusWord & kEmActive) ? "on" : "off"));
  } else {
    Put(row++, 11, "status not read yet", Colour(kWarn));
  }

  ++row;
  // The message and the library line each take a row only when not empty.
  if (!state.message.empty()) Put(row++, 1, state.message, A_BOLD);
  if (!state.libraryLine.empty()) Put(row++, 1, "library: " + state.libraryLine, A_DIM);

  // The key help sits on the bottom row, whatever the sections above used.
  Put(LINES - 1, 0, " space pause/resume (new line)   m mark   q end", A_REVERSE);
  refresh();
}

} // namespace survey
