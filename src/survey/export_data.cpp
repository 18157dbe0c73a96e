#include "export_data.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

#include <sys/stat.h>

namespace survey {

namespace {

constexpr int64_t kDayMs = 86400000;
constexpr size_t kMatchWindow = 64; // track lines searched ahead for a measurement's own
constexpr double kMetresPerDegree = 111195.0;
constexpr double kPi = 3.14159265358979323846;
constexpr size_t kOffsetWindow = 30; // fixes on each side that set the clock offset


bool LoadMeasurements(const std::string& path, StationSet& set, std::string& why) {
  bool first = true, tooMany = false;
  Measurement m;
  auto onLine = [&](std::string_view text) {
    if (first) {
      first = false;
      if (!ParseEmHeader(text, set.header, why)) {
        why = path + ": " + why;
        return false;
      }
      return true;
    }
    if (Trim(text).empty()) return true; // the end of another record logged after a measurement
    if (!ParseEmLine(text, set.header.count, m)) {
      ++set.damagedEm;
      return true;
    }
    if (set.stations.size() == kMaxStations) {
      tooMany = true;
      return false;
    }
    Station& s = set.stations.emplace_back();
    s.seq = m.seq;
    s.mdtm = m.mdtm;
    s.line = m.line;
    s.mark = m.mark;
    s.pairs = m.count;
    std::copy(m.pair, m.pair + m.count, s.iq);
    s.altM = s.hdop = std::numeric_limits<double>::quiet_NaN();
    return true;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    why = "no measurement file " + path;
    return false;
  }
  if (!ReadLines(path, onLine, &set.damagedEm, why)) return false;
  if (first) {
    why = path + " is empty";
    return false;
  }
  if (!why.empty()) return false;
  if (tooMany) {
    why = path + " holds more than " + std::to_string(kMaxStations) + " measurements";
    return false;
  }
  if (set.stations.empty()) {
    why = set.damagedEm == 0 ? path + " has its column header but no measurement"
                             : path + ": none of its " + std::to_string(set.damagedEm) +
                                   " lines is a measurement of the header's frequencies (damaged file?)";
    return false;
  }
  return true;
}

// One distinct fix of the track, placed at its first measurement.
struct Event {
  size_t first = 0;  // index of the first station that carries it
  Fix fix;
  int64_t day = 0;   // days after the first fix's day
  bool good = false; // quality > 0 and no jump
  bool jump = false;
};

double Metres(const Fix& a, const Fix& b) {
  const double cosLat = std::cos((a.lat + b.lat) * 0.5 * kPi / 180.0);
  return std::hypot((b.lat - a.lat) * kMetresPerDegree, (b.lon - a.lon) * kMetresPerDegree * cosLat);
}


// 00:00 UTC of the day of t (ms since 1970), and the time of day.
int64_t DayStart(int64_t t) { return t - ((t % kDayMs) + kDayMs) % kDayMs; }

void Place(StationSet& set, const std::vector<TrackRow>& track, const LoadOptions& options, int64_t fileTimeMs) {
  std::vector<Station>& st = set.stations;
  const size_t n = st.size();

  // Each station's fix from its own track line (same order, same sequence number and time).
  std::vector<const Fix*> fixOf(n, nullptr);
  size_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t j = next;
    while (j < track.size() && j < next + kMatchWindow && track[j].seq != st[i].seq) ++j;
    if (j < track.size() && track[j].seq == st[i].seq && track[j].mdtm == st[i].mdtm) {
      if (track[j].fix.valid) fixOf[i] = &track[j].fix;
      st[i].quality = track[j].fix.quality;
      st[i].satellites = track[j].fix.satellites;
      next = j + 1;
    } else {
      ++set.unmatched;
    }
  }

  std::vector<Event> events;
  for (size_t i = 0; i < n; ++i) {
    if (fixOf[i] == nullptr) continue;
    const Fix& f = *fixOf[i];
    if (!events.empty()) {
      const Fix& last = events.back().fix;
      if (last.utcMs == f.utcMs && last.lat == f.lat && last.lon == f.lon) continue;
    }
    Event e;
    e.first = i;
    e.fix = f;
    if (!events.empty()) {
      e.day = events.back().day;
      if (int64_t(f.utcMs) + kDayMs / 2 < int64_t(events.back().fix.utcMs)) ++e.day; // past midnight
    }
    e.good = f.quality > 0;
    events.push_back(e);
  }
  set.fixes = events.size();
  if (events.empty()) {
    for (Station& s : st) s.flags |= kFlagNoFix;
    return;
  }

  // A jump: a good fix far from the good fixes on both sides of it.
  std::vector<size_t> good;
  for (size_t k = 0; k < events.size(); ++k)
    if (events[k].good) good.push_back(k);
  // Speeds by the fixes' own times (their arrival depends on the host).
  auto utc = [&](size_t e) { return events[e].day * kDayMs + int64_t(events[e].fix.utcMs); };
  auto speed = [&](size_t a, size_t b) {
    return Metres(events[a].fix, events[b].fix) / std::max(double(utc(b) - utc(a)) / 1000.0, 0.1);
  };
  // Faster than kJumpFactor times the survey's usual speed (walking or driving) is a jump.
  std::vector<double> speeds;
  for (size_t g = 1; g < good.size(); ++g)
    if (utc(good[g]) - utc(good[g - 1]) <= int64_t(kMaxFixGapMs)) speeds.push_back(speed(good[g - 1], good[g]));
  double usual = 0;
  if (!speeds.empty()) {
    std::nth_element(speeds.begin(), speeds.begin() + std::ptrdiff_t(speeds.size() / 2), speeds.end());
    usual = speeds[speeds.size() / 2];
  }
  set.jumpSpeed = std::max(kJumpFactor * usual, kMinJumpSpeed);
  for (size_t g = 0; g < good.size(); ++g) {
    const bool before = g > 0 && speed(good[g - 1], good[g]) > set.jumpSpeed;
    const bool after = g + 1 < good.size() && speed(good[g], good[g + 1]) > set.jumpSpeed;
    if (before && after) events[good[g]].jump = true;
  }
  for (Event& e : events)
    if (e.jump) e.good = false;

  // Date of the last fix from the file's time: its day, or the day before
  // when the last fix's time of day is later than the file's.
  int64_t lastDay = 0;
  if (options.dateOverrideMs >= 0) {
    lastDay = DayStart(options.dateOverrideMs);
  } else if (events.back().fix.dayMs >= 0) { // the track says
    lastDay = events.back().fix.dayMs;
  } else {
    lastDay = DayStart(fileTimeMs);
    if (int64_t(events.back().fix.utcMs) > fileTimeMs - lastDay + 3600000) lastDay -= kDayMs;
  }
  const int64_t firstDay = lastDay - events.back().day * kDayMs;

  // The instrument clock against UTC: the median difference between a fix's
  // arrival and its time among the fixes around it (kOffsetWindow on each
  // side, which follows a slow drift of the instrument's clock and ignores
  // a fix that the host paired late or early).
  const size_t m = events.size();
  std::vector<int64_t> lag(m), offset(m);
  for (size_t e = 0; e < m; ++e)
    lag[e] = int64_t(st[events[e].first].mdtm) - (events[e].day * kDayMs + int64_t(events[e].fix.utcMs));
  for (size_t e = 0; e < m; ++e) {
    const size_t lo = e > kOffsetWindow ? e - kOffsetWindow : 0, hi = std::min(m, e + kOffsetWindow + 1);
    std::vector<int64_t> around(lag.begin() + std::ptrdiff_t(lo), lag.begin() + std::ptrdiff_t(hi));
    std::nth_element(around.begin(), around.begin() + std::ptrdiff_t(around.size() / 2), around.end());
    offset[e] = around[around.size() / 2];
  }
  // Good fixes on the instrument's clock, in time order.
  struct Anchor {
    int64_t t;
    double lat, lon;
  };
  std::vector<Anchor> anchors;
  // A fix whose delay differs from its neighbours' by more than kMaxLagSpreadMs
  // (a receiver's bad clock, an edited file) is not used for positions.
  for (size_t e = 0; e < m; ++e)
    if (events[e].good && std::llabs(lag[e] - offset[e]) <= int64_t(kMaxLagSpreadMs))
      anchors.push_back({events[e].day * kDayMs + int64_t(events[e].fix.utcMs) + offset[e], events[e].fix.lat,
                         events[e].fix.lon});
  std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& x, const Anchor& y) { return x.t < y.t; });

  size_t k = 0; // events[k - 1] is the latest that arrived
  for (size_t i = 0; i < n; ++i) {
    Station& s = st[i];
    while (k < m && events[k].first <= i) ++k;
    const size_t ref = k > 0 ? k - 1 : 0;
    const int64_t t = int64_t(s.mdtm);
    s.hasTime = true;
    s.utcMs = firstDay + t - offset[ref];
    if (k > 0) {
      const Event& latest = events[k - 1];
      if (latest.fix.quality == 0) s.flags |= kFlagQuality0;
      if (latest.jump) s.flags |= kFlagJump;
      s.altM = latest.fix.altM;
      s.hdop = latest.fix.hdop;
    }
    if (!std::isnan(s.hdop) && options.maxHdop > 0 && s.hdop > options.maxHdop) s.flags |= kFlagHdop;
    // The good fixes before and after the measurement's own time.
    const auto after = std::upper_bound(anchors.begin(), anchors.end(), t,
                                        [](int64_t v, const Anchor& x) { return v < x.t; });
    if (after == anchors.begin()) {
      s.flags |= kFlagNoFix;
      continue;
    }
    const Anchor& a = *(after - 1);
    s.hasPosition = true;
    s.lat = a.lat;
    s.lon = a.lon;
    if (t == a.t) continue;
    if (after != anchors.end() && after->t - a.t <= kMaxFixGapMs && after->t - t <= kMaxLookAheadMs) {
      const double f = double(t - a.t) / double(after->t - a.t);
      s.lat = a.lat + f * (after->lat - a.lat);
      s.lon = a.lon + f * (after->lon - a.lon);
    } else {
      s.flags |= kFlagNoFixAfter;
    }
  }
}

bool LoadTrack(const std::string& path, const LoadOptions& options, StationSet& set, std::string& why) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    for (Station& s : set.stations) s.flags |= kFlagNoFix;
    return true;
  }
  std::vector<TrackRow> track;
  track.reserve(set.stations.size());
  const TrackFile read = ReadTrack(path, kMaxStations, track, &set.damagedTrack, why);
  if (read == TrackFile::kUnreadable) return false;
  if (read == TrackFile::kNoHeader) {
    why = path + " has no track header (it starts \"" + std::string(kTrackHeader) + "\")";
    return false;
  }
  set.haveTrack = read == TrackFile::kRead;
  struct stat info {};
  const int64_t fileMs = ::stat(path.c_str(), &info) == 0 ? int64_t(info.st_mtime) * 1000 : 0;
  Place(set, track, options, fileMs);
  if (set.fixes > 0) {
    for (const Station& s : set.stations) {
      if (s.hasTime) {
        const bool dated = std::any_of(track.begin(), track.end(),
                                       [](const TrackRow& r) { return r.fix.valid && r.fix.dayMs >= 0; });
        set.dateNote =
            options.dateOverrideMs >= 0
                ? "date of the last fix given: " + IsoTime(DayStart(options.dateOverrideMs)).substr(0, 10)
            : dated ? std::string("dates from the track file")
                    : "the track file holds times of day only: dates taken from its modification time (last fix on " +
                          IsoTime(DayStart(fileMs)).substr(0, 10) + " UTC or the day before)";
        break;
      }
    }
  }
  return true;
}

} // namespace

std::string IsoTime(int64_t utcMs) {
  const int64_t day = DayStart(utcMs);
  const int64_t ms = utcMs - day;
  const std::time_t seconds = std::time_t(day / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
  return text;
}

bool LoadStations(const std::string& emPath, const std::string& trackPath, const LoadOptions& options,
                  StationSet& set, std::string& why) {
  set = StationSet{};
  why.clear();
  if (!LoadMeasurements(emPath, set, why)) return false;
  if (!LoadTrack(trackPath, options, set, why)) return false;
  double latLo = 90, latHi = -90, lonLo = 180, lonHi = -180;
  for (const Station& s : set.stations) {
    if (!s.hasPosition) continue;
    ++set.positioned;
    latLo = std::min(latLo, s.lat);
    latHi = std::max(latHi, s.lat);
    lonLo = std::min(lonLo, s.lon);
    lonHi = std::max(lonHi, s.lon);
  }
  if (set.positioned > 0) {
    set.centreLat = (latLo + latHi) / 2;
    set.centreLon = (lonLo + lonHi) / 2;
  }
  return true;
}

} // namespace survey
