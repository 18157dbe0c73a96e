/*
 * Turns a recorded survey into one PNG, SVG or PDF picture with PLplot. Plot loads BASE_em.csv and
 * BASE_track.csv into a SurveyData and picks the frequencies. It then opens a page, draws either
 * stacked in-phase and quadrature profiles or a map of one frequency's quadrature over east and
 * north metres, and closes the page. OpenPage and ClosePage bracket every PLplot call; the abort
 * handler that OpenPage installs sets gPlotFailed, which ClosePage checks along with the file's
 * size. Profiles are split into runs by ForEachRun, so gaps and new survey lines break the line,
 * and long runs are thinned by DrawSeries. The map lays an inverse-distance grid under its
 * coloured dots when the line spacing can be measured.
 */
#include "plot.h"

#include <plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "export_gdal.h"
#include "grid.h"
#include "survey_data.h"

namespace survey {

namespace {

// Colours of map 0 (0 is the background).
enum : PLINT { kInk = 1, kInPhaseColour = 2, kQuadratureColour = 3, kMarkColour = 4, kLineColour = 5, kTrackColour = 6 };
// Line style numbers for pllsty; style 1 is PLplot's continuous line.
constexpr PLINT kSolid = 1, kDashed = 2;
constexpr size_t kMaxMarkers = 40; // more marks than this are drawn without their numbers

// Set by OnPlotAbort, which PLplot calls for errors it can carry on after; ClosePage reads it to
// reject the picture even when a file was written.
bool gPlotFailed = false;

void OnPlotAbort(PLCHAR_VECTOR message) {
  gPlotFailed = true;
  std::fprintf(stderr, "tavsurvey plot: the plotting library reports: %s\n", message);
}

// Installed with plsexit; it reports PLplot's fatal error on standard error. OpenPage probes the
// output file beforehand so that an unwritable path is reported before PLplot sees it.
int OnPlotExit(PLCHAR_VECTOR message) {
  std::fprintf(stderr, "tavsurvey plot: the plotting library failed: %s\n", message);
  return 1;
}

// snprintf cuts the result at 511 characters; the buffer is then copied into the returned string.
template <class... Args> std::string Format(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Rounds to whole hertz: 1234.6 gives "1235 Hz".
std::string HzText(double hz) { return Format("%.0f Hz", hz); }

// Starts inverted, with lo at +inf and hi at -inf, so the first finite Add sets both ends. NaN and
// infinite values are skipped, which keeps measurements without a position out of the axis ranges.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // True while no finite value has been added, because lo is then still greater than hi.
  bool Empty() const { return !(lo <= hi); }
  // With a margin, and never of zero width.
  Range Padded(double fraction) const {
    Range r = *this;
    // An empty range becomes 0..1, so plwind always gets a window it can use.
    if (Empty()) return {0, 1};
    double span = hi - lo;
    // A single repeated value gets a span of 10% of its size, at least 1: all values at 50 with
    // fraction 0.06 give 49.7 to 50.3, and all values at 0 give -0.06 to 0.06.
    if (span <= 0) span = std::max(std::fabs(lo) * 0.1, 1.0);
    r.lo -= span * fraction;
    r.hi += span * fraction;
    return r;
  }
};

// The page: device from the file's extension, size, colours.
bool OpenPage(const std::string& path, int width, int height) {
  // The extension alone picks the cairo device; a name without one of the three extensions is
  // refused before anything is created.
  const std::string ext = std::filesystem::path(path).extension().string();
  const char* device = ext == ".png" ? "pngcairo" : ext == ".svg" ? "svgcairo" : ext == ".pdf" ? "pdfcairo" : nullptr;
  if (device == nullptr) {
    std::fprintf(stderr, "tavsurvey plot: %s: the picture's name must end in .png, .svg or .pdf\n", path.c_str());
    return false;
  }
  // Find out now whether the file can be written: PLplot would end the process.
  if (std::FILE* probe = std::fopen(path.c_str(), "wb")) {
    std::fclose(probe);
  } else {
    std::fprintf(stderr, "tavsurvey plot: cannot write %s\n", path.c_str());
    return false;
  }
  // The handlers go in before plinit, so errors raised during initialisation also pass through
  // them.
  plsexit(OnPlotExit);
  plsabort(OnPlotAbort);
  plsdev(device);
  plsfnam(path.c_str());
  plspage(0, 0, width, height, 0, 0);
  plscolbg(255, 255, 255);
  // Colour map 0 gets 16 entries. Indices 1 to 6 are set from the enum, and index 0 is the white
  // background from plscolbg.
  plscmap0n(16);
  plscol0(kInk, 0, 0, 0);
  plscol0(kInPhaseColour, 31, 119, 180);
  plscol0(kQuadratureColour, 214, 39, 40);
  plscol0(kMarkColour, 110, 110, 110);
  plscol0(kLineColour, 44, 160, 44);
  plscol0(kTrackColour, 190, 190, 190);
  // Colour map 1 for the map: dark blue, teal, green, yellow (perceptually even).
  const PLFLT at[] = {0.0, 0.25, 0.5, 0.75, 1.0};
  const PLFLT r[] = {68 / 255.0, 59 / 255.0, 33 / 255.0, 94 / 255.0, 253 / 255.0};
  const PLFLT g[] = {1 / 255.0, 82 / 255.0, 145 / 255.0, 201 / 255.0, 231 / 255.0};
  const PLFLT b[] = {84 / 255.0, 139 / 255.0, 140 / 255.0, 98 / 255.0, 37 / 255.0};
  // Interpolates linearly in RGB (the leading 1) between five equally spaced control points;
  // plcol1 in DrawMap picks a position from 0 to 1 along this scale.
  plscmap1l(1, 5, at, r, g, b, nullptr);
  // Every page setting above has to come before plinit; pladv(0) then starts the first page.
  plinit();
  pladv(0);
  // Text in proportion to the picture: about 1/75 of its height, within bounds.
  const double mm = std::clamp(std::min(width, height) / 90.0, 2.2, 5.0);
  plschr(mm, 1.0);
  plcol0(kInk);
  return true;
}

bool ClosePage(const std::string& path) {
  // plend finishes and closes the file, so its size is only meaningful after this call.
  plend();
  std::error_code ec;
  // An abort reported during drawing, an empty file or a size that cannot be read all count as
  // failure; the partial file is left where it is.
  if (gPlotFailed || std::filesystem::file_size(path, ec) == 0 || ec) {
    std::fprintf(stderr, "tavsurvey plot: %s was not drawn completely\n", path.c_str());
    return false;
  }
  return true;
}

// A polyline through at most about `budget` points: long runs keep the
// minimum and the maximum of each bucket, so narrow anomalies stay visible.
void DrawSeries(const std::vector<double>& x, const std::vector<double>& y, size_t budget) {
  // A single point would be a line of zero length and would not show, so it is drawn as a symbol.
  if (x.size() == 1) { // a lone measurement between gaps
    plpoin(1, x.data(), y.data(), 1);
    return;
  }
  // Runs that fit within the budget are drawn unchanged.
  if (x.size() <= budget) {
    plline(PLINT(x.size()), x.data(), y.data());
    return;
  }
  std::vector<double> dx, dy;
  // Over the budget, each of budget/2 buckets contributes its lowest and highest point, in index
  // order so the line never runs backwards. For example, 10000 points with a budget of 2800 give
  // 1400 buckets of about 7 points each and at most 2800 vertices.
  const size_t buckets = std::max<size_t>(budget / 2, 1);
  for (size_t k = 0; k < buckets; ++k) {
    const size_t from = k * x.size() / buckets, to = (k + 1) * x.size() / buckets;
    if (from >= to) continue;
    size_t lo = from, hi = from;
    for (size_t i = from; i < to; ++i) {
      if (y[i] < y[lo]) lo = i;
      if (y[i] > y[hi]) hi = i;
    }
    // In a flat bucket the lowest and highest point are the same one, and it is added twice.
    for (size_t i : {std::min(lo, hi), std::max(lo, hi)}) {
      dx.push_back(x[i]);
      dy.push_back(y[i]);
    }
  }
  plline(PLINT(dx.size()), dx.data(), dy.data());
}

// Runs of measurements that are drawn as one line: same survey line, with a place.
template <class OnRun> void ForEachRun(const SurveyData& data, const std::vector<double>& x, OnRun&& onRun) {
  // A measurement without an x is skipped and ends the current run, and so does a change of
  // data.line. Each run is the half-open range [from, to). x must hold at least data.Size()
  // entries.
  size_t from = 0;
  const size_t n = data.Size();
  while (from < n) {
    if (!std::isfinite(x[from])) {
      ++from;
      continue;
    }
    size_t to = from + 1;
    while (to < n && std::isfinite(x[to]) && data.line[to] == data.line[from]) ++to;
    onRun(from, to);
    from = to;
  }
}

struct Marker {
  size_t index; // of the first measurement after it
  double x;
  std::string label;
  bool newLine; // start of a survey line (else a mark)
};

// Starts at 1, so the first measurement never gets a marker. A mark is reported only when the mark
// number changes to a positive value, so a return to 0 adds nothing. One measurement can give both
// a line marker and a mark marker. A change that falls on a measurement without an x makes no
// marker.
std::vector<Marker> Markers(const SurveyData& data, const std::vector<double>& x) {
  std::vector<Marker> markers;
  for (size_t i = 1; i < data.Size(); ++i) {
    if (!std::isfinite(x[i])) continue;
    if (data.line[i] != data.line[i - 1]) markers.push_back({i, x[i], Format("L%d", data.line[i]), true});
    if (data.mark[i] != data.mark[i - 1] && data.mark[i] > 0) markers.push_back({i, x[i], Format("M%d", data.mark[i]), false});
  }
  return markers;
}

// The x axis: distance along the track, or the sequence numbers.
std::vector<double> XAxis(const SurveyData& data, const char** label) {
  // With positions, the x values are data.distance, which may hold non-finite entries for
  // measurements without a place; otherwise the sequence numbers are converted to double.
  if (data.positioned) {
    *label = "Distance along the track (m)";
    return data.distance;
  }
  *label = "Measurement (sequence number)";
  return std::vector<double>(data.seq.begin(), data.seq.end());
}

int ChooseFrequency(const SurveyData& data, double freq, int fallback) {
  // 0 means no --freq was given.
  if (freq == 0) return fallback;
  for (int i = 0; i < data.header.count; ++i) {
    if (std::fabs(data.header.hz[i] - freq) < 0.5) return i;
  }
  if (freq == std::floor(freq) && freq >= 1 && freq <= data.header.count) return int(freq) - 1;
  std::string list;
  for (int i = 0; i < data.header.count; ++i) list += (i ? ", " : "") + HzText(data.header.hz[i]);
  std::fprintf(stderr, "tavsurvey plot: no frequency %g in the survey (it has %s; or give its number 1 to %d)\n", freq,
               list.c_str(), data.header.count);
  return -1;
}

// Builds, for example, "run_em.csv: 1520 measurements, 840 m, 3 lines". The length is the largest
// finite distance. Lines count each change of line number between neighbours, plus one.
std::string Title(const SurveyData& data, const std::string& emPath) {
  std::string title = std::filesystem::path(emPath).filename().string() + ": " + std::to_string(data.Size()) +
                      " measurements";
  if (data.positioned) {
    double along = 0;
    for (double d : data.distance) {
      if (std::isfinite(d)) along = std::max(along, d);
    }
    title += Format(", %.0f m", along);
  }
  int lines = 1;
  for (size_t i = 1; i < data.Size(); ++i) lines += data.line[i] != data.line[i - 1];
  title += Format(", %d line%s", lines, lines == 1 ? "" : "s");
  return title;
}

void DrawProfiles(const SurveyData& data, const std::string& emPath, const std::vector<int>& freqs, int width) {
  const char* xLabel = nullptr;
  const std::vector<double> x = XAxis(data, &xLabel);
  Range xr;
  for (double v : x) xr.Add(v);
  xr = xr.Padded(0.0);
  const std::vector<Marker> markers = Markers(data, x);
  // Twice the picture width, and at least 400, so DrawSeries keeps about two vertices per pixel
  // column.
  const size_t budget = size_t(std::max(width, 200)) * 2;

  // Page fractions for plvpor. The panels share the height from 0.08 to 0.88, and each gives up
  // `gap` at its foot: with 3 frequencies each panel is 0.2667 high, of which 0.2367 holds data.
  const double left = 0.1, right = 0.97, top = 0.88, bottom = 0.08, gap = 0.03;
  const double panel = (top - bottom) / double(freqs.size());
  for (size_t k = 0; k < freqs.size(); ++k) {
    const int f = freqs[k];
    const std::vector<float>& ip = data.ip[size_t(f)];
    const std::vector<float>& qd = data.qd[size_t(f)];
    Range yr;
    for (size_t i = 0; i < data.Size(); ++i) {
      // Only measurements that have an x count towards the y range, so values that are not plotted
      // do not stretch the axis.
      if (!std::isfinite(x[i])) continue;
      yr.Add(ip[i]);
      yr.Add(qd[i]);
    }
    yr = yr.Padded(0.06);
    // Panel k counts down from the top of the page.
    const double y1 = top - double(k) * panel, y0 = y1 - panel + gap;
    plvpor(left, right, y0, y1);
    // Every panel uses the same x window, so the mark lines match up from one panel to the next.
    plwind(xr.lo, xr.hi, yr.lo, yr.hi);

    // Marks and line starts under the data.
    for (const Marker& m : markers) {
      plcol0(m.newLine ? kLineColour : kMarkColour);
      pllsty(m.newLine ? kSolid : kDashed);
      plwidth(m.newLine ? 2.0 : 1.0);
      const PLFLT mx[2] = {m.x, m.x}, my[2] = {yr.lo, yr.hi};
      plline(2, mx, my);
      // Labels go only on the top panel, and not at all when there are more than kMaxMarkers. The
      // position is the marker's fraction of the x range.
      if (k == 0 && markers.size() <= kMaxMarkers) { // inside the top edge, just right of the line
        plmtex("t", -1.3, (m.x - xr.lo) / (xr.hi - xr.lo), -0.15, m.label.c_str());
      }
    }
    pllsty(kSolid);

    for (int series = 0; series < 2; ++series) {
      const std::vector<float>& values = series == 0 ? ip : qd;
      plcol0(series == 0 ? kInPhaseColour : kQuadratureColour);
      plwidth(1.4);
      // Each run is copied into vectors of its own because DrawSeries takes the x and y of a
      // single run.
      ForEachRun(data, x, [&](size_t from, size_t to) {
        std::vector<double> rx(x.begin() + long(from), x.begin() + long(to));
        std::vector<double> ry(values.begin() + long(from), values.begin() + long(to));
        DrawSeries(rx, ry, budget);
      });
    }

    plcol0(kInk);
    plwidth(1.0);
    // Only the bottom panel gets x numbers ("n"); "v" writes the y numbers horizontally.
    plbox(k + 1 == freqs.size() ? "bcnst" : "bcst", 0, 0, "bcnstv", 0, 0);
    plmtex("l", 6.0, 0.5, 0.5, (HzText(data.header.hz[f]) + " (ppm)").c_str());
    if (k + 1 == freqs.size()) plmtex("b", 3.0, 0.5, 0.5, xLabel);
  }

  // Title, and the legend between it and the first panel.
  plvpor(left, right, top - panel + gap, top);
  plwind(0, 1, 0, 1);
  plcol0(kInk);
  plmtex("t", 3.6, 0.5, 0.5, (Title(data, emPath) + ": in-phase and quadrature").c_str());
  const PLINT options[] = {PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_LINE};
  const char* texts[] = {"in-phase", "quadrature", "mark", "new line"};
  const PLINT textColours[] = {kInk, kInk, kInk, kInk};
  const PLINT lineColours[] = {kInPhaseColour, kQuadratureColour, kMarkColour, kLineColour};
  const PLINT lineStyles[] = {kSolid, kSolid, kDashed, kSolid};
  const PLFLT lineWidths[] = {2.0, 2.0, 1.0, 2.0};
  PLFLT legendWidth = 0, legendHeight = 0;
  // Four entries in one row (nrow 1, ncolumn 4), drawn as lines only. The widths here are the
  // legend's own and differ from the 1.4 used for the data.
  pllegend(&legendWidth, &legendHeight, PL_LEGEND_ROW_MAJOR, PL_POSITION_TOP | PL_POSITION_OUTSIDE | PL_POSITION_VIEWPORT,
           0.0, 0.0, 0.05, 0, kInk, kSolid, 1, 4, 4, options, 1.0, 0.9, 1.6, 0.0, textColours, texts,
           nullptr, nullptr, nullptr, nullptr, lineColours, lineStyles, lineWidths, nullptr, nullptr, nullptr, nullptr);
}

// The quadrature gridded under the track (inverse distance as tavsurvey
// grid does it, in the map's own metres), in the dots' colours. Returns a
// note on the grid for the title; "" when no grid can be made (one line, or
// lines too close to tell apart).
std::string DrawGrid(const SurveyData& data, const std::vector<float>& qd, double lo, double hi) {
  // Only positioned measurements go into the grid, each with its line number, so that LineSpacing
  // can measure across lines.
  std::vector<double> x, y, z;
  std::vector<int> line;
  for (size_t i = 0; i < data.Size(); ++i) {
    if (!std::isfinite(data.east[i])) continue;
    x.push_back(data.east[i]);
    y.push_back(data.north[i]);
    z.push_back(qd[i]);
    line.push_back(data.line[i]);
  }
  const double spacing = LineSpacing(x, y, line);
  // A spacing of 0, below 0 or NaN means no grid.
  if (!(spacing > 0)) return "";
  Grid grid;
  // The cell is NiceCell of a quarter of the line spacing, and the radius is two spacings: at 4 m
  // spacing the radius is 8 m and the cell is NiceCell(1).
  grid.cell = NiceCell(spacing / 4);
  const double radius = 2 * spacing;
  const auto [xlo, xhi] = std::minmax_element(x.begin(), x.end());
  const auto [ylo, yhi] = std::minmax_element(y.begin(), y.end());
  // The grid is anchored at its north-west corner: x0 is rounded down and y0 rounded up to a whole
  // number of cells, and rows run south from y0. The 1e-9 turns an exact multiple into one more
  // cell: an extent of 10 m with 1 m cells gives 11 columns, so the last point is covered.
  grid.x0 = std::floor(*xlo / grid.cell) * grid.cell;
  grid.y0 = std::ceil(*yhi / grid.cell) * grid.cell;
  const double w = std::ceil((*xhi - grid.x0) / grid.cell + 1e-9), h = std::ceil((grid.y0 - *ylo) / grid.cell + 1e-9);
  if (w < 2 || h < 2 || w * h > 4e6) return ""; // finer than any picture shows
  grid.width = int(w);
  grid.height = int(h);
  GdalErrors quiet;
  std::string why;
  if (!GridValues(x, y, z, GdalGridAlgorithm(GridAlgorithm::kInvdist, radius), radius, grid, why)) return "";
  // PLplot's image: [column][row from the south]; nodata below lo is not drawn.
  std::vector<PLFLT> cells(size_t(grid.width) * size_t(grid.height));
  std::vector<PLFLT*> columns(size_t(grid.width));
  for (int c = 0; c < grid.width; ++c) {
    columns[size_t(c)] = cells.data() + size_t(c) * size_t(grid.height);
    for (int r = 0; r < grid.height; ++r) {
      const float v = grid.values[size_t(r) * size_t(grid.width) + size_t(c)];
      columns[size_t(c)][grid.height - 1 - r] = v == float(kNodata) ? lo - 1 - std::fabs(lo) : std::clamp(double(v), lo, hi);
    }
  }
  const double y1 = grid.y0 - grid.cell * grid.height;
  // Both the drawn range and the colour range are lo..hi, the same as the dots, so the grid and
  // the dots share colours.
  plimagefr(columns.data(), grid.width, grid.height, grid.x0, grid.x0 + grid.cell * grid.width, y1, grid.y0, lo, hi, lo,
            hi, nullptr, nullptr);
  const std::string note = Format("gridded: cell %g m, inverse distance within %.1f m", grid.cell, radius);
  // The note also goes to standard output together with the measured spacing.
  std::printf("tavsurvey plot: %s (line spacing %.2f m)\n", note.c_str(), spacing);
  return note;
}

void DrawMap(const SurveyData& data, const std::string& emPath, int f) {
  // Plot calls this only when the survey has positions.
  const std::vector<float>& qd = data.qd[size_t(f)];
  Range er, nr;
  std::vector<double> values;
  for (size_t i = 0; i < data.Size(); ++i) {
    if (!std::isfinite(data.east[i])) continue;
    er.Add(data.east[i]);
    nr.Add(data.north[i]);
    values.push_back(qd[i]);
  }
  // Colours span the 2nd to the 98th percentile, so a few outliers do not wash out the rest.
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // With 500 values, lo is sorted[10] and hi is sorted[490]; with fewer than 50 values, lo is the
  // minimum.
  double lo = sorted[sorted.size() * 2 / 100], hi = sorted[std::min(sorted.size() - 1, sorted.size() * 98 / 100)];
  // True when the percentiles left out some values; the colour bar's label then says so.
  const bool clipped = lo > sorted.front() || hi < sorted.back();
  // When every value is the same, the colour range becomes one unit wide.
  if (!(hi > lo)) hi = lo + 1;

  // Equal scales on both axes; a straight line still gets some width.
  double span = std::max({er.hi - er.lo, nr.hi - nr.lo, 1.0}) * 1.08;
  double ce = (er.lo + er.hi) / 2, cn = (nr.lo + nr.hi) / 2;
  const double spanE = std::max(er.hi - er.lo, span * 0.35) * 1.08, spanN = std::max(nr.hi - nr.lo, span * 0.35) * 1.08;
  // plvpas keeps the aspect ratio spanN/spanE inside the given box, so a metre has the same length
  // on both axes.
  plvpas(0.1, 0.8, 0.1, 0.9, spanN / spanE);
  plwind(ce - spanE / 2, ce + spanE / 2, cn - spanN / 2, cn + spanN / 2);

  // The grid is drawn first so that the track and the dots lie on top of it.
  const std::string gridNote = DrawGrid(data, qd, lo, hi);
  plcol0(kTrackColour);
  plwidth(1.0);
  // With east as the x, the grey track breaks at gaps in position and at new lines, as the
  // profiles do.
  ForEachRun(data, data.east, [&](size_t from, size_t to) {
    plline(PLINT(to - from), data.east.data() + from, data.north.data() + from);
  });
  // One call per colour step.
  constexpr int kSteps = 64;
  std::vector<std::vector<double>> xs(kSteps), ys(kSteps);
  for (size_t i = 0; i < data.Size(); ++i) {
    if (!std::isfinite(data.east[i])) continue;
    // Each value falls into one of 64 steps: with lo -10 and hi 10, a value of 2.5 gives f = 0.625
    // and step 40. Values outside the range are clamped to step 0 or step 63.
    const double f = std::clamp((double(qd[i]) - lo) / (hi - lo), 0.0, 1.0);
    const int step = std::min(int(f * kSteps), kSteps - 1);
    xs[size_t(step)].push_back(data.east[i]);
    ys[size_t(step)].push_back(data.north[i]);
  }
  plschr(0, gridNote.empty() ? 0.7 : 0.35); // dots a little smaller than the text, small over a grid
  for (int s = 0; s < kSteps; ++s) { // the high values last, on top
    if (xs[size_t(s)].empty()) continue;
    // Each step uses the colour at its middle.
    plcol1((s + 0.5) / kSteps);
    // The dot is a text glyph, so its size follows the plschr call above.
    plstring(PLINT(xs[size_t(s)].size()), xs[size_t(s)].data(), ys[size_t(s)].data(), "\u25CF");
  }
  plschr(0, 1.0);
  // Labels sit at the first measurement of each new line or mark, and are left out when there are
  // more than kMaxMarkers.
  const std::vector<Marker> markers = Markers(data, data.east);
  if (markers.size() <= kMaxMarkers) {
    for (const Marker& m : markers) {
      plcol0(m.newLine ? kLineColour : kInk);
      plptex(data.east[m.index], data.north[m.index], 1, 0, -0.3, m.label.c_str());
    }
  }

  plcol0(kInk);
  plbox("bcnst", 0, 0, "bcnstv", 0, 0);
  const std::string hz = HzText(data.header.hz[f]);
  pllab("East (m)", "North (m)", "");
  plmtex("t", 2.6, 0.5, 0.5, (Title(data, emPath) + ": quadrature at " + hz).c_str());
  // The origin is printed as positive degrees with a hemisphere letter, so the signs of lat0 and
  // lon0 become N/S and E/W.
  plmtex("t", 1.0, 0.5, 0.5,
         Format("metres from the first fix, %.7f %c %.7f %c (WGS84)", std::fabs(data.lat0), data.lat0 < 0 ? 'S' : 'N',
                std::fabs(data.lon0), data.lon0 < 0 ? 'W' : 'E')
             .c_str());
  if (!gridNote.empty()) plmtex("b", 4.4, 0.5, 0.5, gridNote.c_str());

  const PLINT labelOptions[] = {PL_COLORBAR_LABEL_RIGHT};
  const std::string label =
      "quadrature at " + hz + " (ppm)" + (clipped ? ", colours clipped to the 2nd-98th percentile" : "");
  const char* labels[] = {label.c_str()};
  const char* axisOptions[] = {"bcvtm"};
  const PLFLT ticks[] = {0.0};
  const PLINT subTicks[] = {0};
  const PLINT counts[] = {2};
  const PLFLT range[] = {lo, hi};
  const PLFLT* valueArrays[] = {range};
  PLFLT barWidth = 0, barHeight = 0;
  // A gradient bar from lo to hi with caps at both ends, placed outside the viewport on the right.
  plcolorbar(&barWidth, &barHeight, PL_COLORBAR_GRADIENT | PL_COLORBAR_CAP_LOW | PL_COLORBAR_CAP_HIGH,
             PL_POSITION_RIGHT | PL_POSITION_OUTSIDE | PL_POSITION_VIEWPORT, 0.04, 0.0, 0.04, 0.8, 0, kInk, kSolid, 0.0,
             1.0, 0, 0.0, 1, labelOptions, labels, 1, axisOptions, ticks, subTicks, counts, valueArrays);
}

} // namespace

int Plot(const PlotOptions& options) {
  // BASE or BASE_em.csv.
  std::string base = options.base;
  const std::string emSuffix = "_em.csv";
  if (base.size() > emSuffix.size() && base.compare(base.size() - emSuffix.size(), emSuffix.size(), emSuffix) == 0)
    base.resize(base.size() - emSuffix.size());
  const std::string emPath = base + emSuffix, trackPath = base + "_track.csv";

  SurveyData data;
  std::string why;
  // Everything is loaded before any drawing, so a load failure leaves no picture file behind.
  if (!LoadSurvey(emPath, trackPath, data, why)) {
    std::fprintf(stderr, "tavsurvey plot: %s\n", why.c_str());
    return 1;
  }
  if (data.damagedEm > 0)
    std::fprintf(stderr, "tavsurvey plot: %s: %zu damaged lines skipped\n", emPath.c_str(), data.damagedEm);
  if (!data.trackProblem.empty())
    std::fprintf(stderr, "tavsurvey plot: positions not used: %s\n", data.trackProblem.c_str());
  if (data.damagedTrack > 0)
    std::fprintf(stderr, "tavsurvey plot: %s: %zu damaged lines skipped\n", trackPath.c_str(), data.damagedTrack);

  // The fallback 0 chooses the first frequency when --freq is not given.
  const int chosen = ChooseFrequency(data, options.freq, 0);
  if (chosen < 0) return 1;
  std::vector<int> freqs;
  // A given --freq, or the map, draws one frequency; otherwise all of them are drawn.
  if (options.freq != 0 || options.map) {
    freqs.push_back(chosen);
  } else {
    for (int i = 0; i < data.header.count; ++i) freqs.push_back(i);
  }
  // Checked after the frequency is chosen; profiles do without positions, but a map cannot.
  if (options.map && !data.positioned) {
    std::fprintf(stderr, "tavsurvey plot: %s gives no positions for the measurements: no map (the profiles need none)\n",
                 trackPath.c_str());
    return 1;
  }

  // One frequency's picture is named after it, so that it never replaces the
  // picture of all frequencies (or of the first, on the map).
  const std::string one = options.freq != 0 ? Format("_%.0fHz", data.header.hz[chosen]) : "";
  const std::string out =
      !options.out.empty() ? options.out : base + (options.map ? "_map" : "_profile") + one + ".png";
  // --size sets both sides. Without it the map is 1100x900, and the profiles are 1400 wide and 170
  // + 250 per panel high, at most 3000: 4 frequencies give 1170.
  const int width = options.width > 0 ? options.width : options.map ? 1100 : 1400;
  const int height = options.height > 0 ? options.height
                     : options.map   ? 900
                                     : std::min(3000, 170 + 250 * int(freqs.size()));
  if (!OpenPage(out, width, height)) return 1;
  if (options.map) {
    DrawMap(data, emPath, chosen);
  } else {
    DrawProfiles(data, emPath, freqs, width);
  }
  // A failed close also exits with 1; the file that was written stays on disk.
  if (!ClosePage(out)) return 1;
  std::printf("tavsurvey plot: %s (%d x %d, %zu measurements%s)\n", out.c_str(), width, height, data.Size(),
              data.positioned ? ", by distance along the track" : ", by sequence number");
  return 0;
}

} // namespace survey
