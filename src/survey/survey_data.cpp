/*
 * Reads a recorded survey back into column vectors for plotting. LoadSurvey resets the data, then
 * LoadMeasurements parses the measurement file line by line into per-measurement and per-frequency
 * vectors, and a failure there fails the whole load. LoadTrack then reads the track file when one
 * exists, and Place pairs each measurement with its track line. Place projects the fixes to metres
 * east and north of the first fix, spreads positions between fixes by instrument time and sums the
 * distance along the track. Track problems are recorded in the data instead of failing the load.
 */
#include "survey_data.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace survey {

namespace {

constexpr double kEarthRadius = 6371000.0; // metres
constexpr double kPi = 3.14159265358979323846;
// Bounding the search ahead keeps each unmatched measurement from scanning the whole rest of the
// track.
constexpr size_t kMatchWindow = 64; // track lines searched ahead for a measurement's own


bool LoadMeasurements(const std::string& path, SurveyData& data, std::string& why) {
  bool first = true, tooMany = false;
  Measurement m;
  auto onLine = [&](std::string_view text) {
    if (first) {
      first = false;
      if (!ParseEmHeader(text, data.header, why)) {
        why = path + ": " + why;
        return false;
      }
      // Each header frequency gets one column, sized before any data line, so the pushes below can
      // index them directly.
      data.ip.assign(size_t(data.header.count), {});
      data.qd.assign(size_t(data.header.count), {});
      return true;
    }
    if (Trim(text).empty()) return true; // the end of another record logged after a measurement
    if (!ParseEmLine(text, data.header.count, m)) {
      ++data.damagedEm;
      return true;
    }
    // Returning false at the limit ends the read, and tooMany then makes the load fail instead of
    // keeping a truncated survey.
    if (data.Size() == kMaxMeasurements) {
      tooMany = true;
      return false;
    }
    data.seq.push_back(m.seq);
    data.mdtm.push_back(m.mdtm);
    data.line.push_back(m.line);
    data.mark.push_back(m.mark);
    for (int i = 0; i < data.header.count; ++i) {
      data.ip[size_t(i)].push_back(m.pair[i].ip);
      data.qd[size_t(i)].push_back(m.pair[i].qd);
    }
    return true;
  };
  if (!ReadLines(path, onLine, &data.damagedEm, why)) return false;
  if (first) {
    why = path + " is empty";
    return false;
  }
  if (!why.empty()) return false; // the header was refused
  if (tooMany) {
    why = path + " holds more than " + std::to_string(kMaxMeasurements) + " measurements";
    return false;
  }
  if (data.Size() == 0) {
    why = data.damagedEm == 0 ? path + " has its column header but no measurement"
                              : path + ": none of its " + std::to_string(data.damagedEm) +
                                    " lines is a measurement of the header's frequencies (damaged file?)";
    return false;
  }
  return true;
}

// Positions of the measurements from the track lines that match them.
void Place(SurveyData& data, const std::vector<TrackRow>& track) {
  const size_t n = data.Size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  data.east.assign(n, nan);
  data.north.assign(n, nan);
  data.distance.assign(n, nan);

  // Match each measurement with its track line (same order, same sequence number).
  std::vector<const Fix*> fixOf(n, nullptr);
  // next is the first track line not yet matched; a match moves it past that line, so each track
  // line pairs with at most one measurement and file order is kept.
  size_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t j = next;
    while (j < track.size() && j < next + kMatchWindow && track[j].seq != data.seq[i]) ++j;
    // Both the sequence number and the instrument time must agree; otherwise the measurement is
    // counted as unmatched, keeps no position, and next stays where it was.
    if (j < track.size() && track[j].seq == data.seq[i] && track[j].mdtm == data.mdtm[i]) {
      if (track[j].fix.valid) fixOf[i] = &track[j].fix;
      next = j + 1;
    } else {
      ++data.unmatched;
    }
  }

  // Anchors: the first measurement that carries each new fix.
  std::vector<size_t> anchors;
  for (size_t i = 0; i < n; ++i) {
    if (fixOf[i] == nullptr) continue;
    if (anchors.empty()) {
      data.lat0 = fixOf[i]->lat;
      data.lon0 = fixOf[i]->lon;
    }
    const Fix* last = anchors.empty() ? nullptr : fixOf[anchors.back()];
    // A measurement starts a new anchor only when its fix differs in time or place from the last
    // anchor's fix; repeats of the same fix do not.
    if (last == nullptr || last->utcMs != fixOf[i]->utcMs || last->lat != fixOf[i]->lat || last->lon != fixOf[i]->lon)
      anchors.push_back(i);
  }
  if (anchors.empty()) return;
  // This is a flat projection about the first fix: one degree of latitude is about 111195 m, and
  // longitude is shortened by the cosine of the origin's latitude.
  const double cosLat = std::cos(data.lat0 * kPi / 180.0);
  auto east = [&](const Fix& f) { return (f.lon - data.lon0) * kPi / 180.0 * kEarthRadius * cosLat; };
  auto north = [&](const Fix& f) { return (f.lat - data.lat0) * kPi / 180.0 * kEarthRadius; };

  // Between two anchors by instrument time; after the last one, on at the
  // last speed for as long as one fix interval, then held.
  for (size_t k = 0; k < anchors.size(); ++k) {
    const size_t a = anchors[k];
    const size_t end = k + 1 < anchors.size() ? anchors[k + 1] : n;
    // b is the next anchor; for the last anchor it is the one before, so the fraction turns
    // negative past it and extrapolates away from it; a lone anchor uses itself, giving a zero
    // fraction and a held position.
    const size_t b = k + 1 < anchors.size() ? anchors[k + 1] : (k > 0 ? anchors[k - 1] : a);
    const double ea = east(*fixOf[a]), na = north(*fixOf[a]);
    const double eb = east(*fixOf[b]), nb = north(*fixOf[b]);
    const double ta = data.mdtm[a], tb = data.mdtm[b];
    const bool last = k + 1 == anchors.size();
    for (size_t i = a; i < end; ++i) {
      if (fixOf[i] == nullptr) continue;
      // Example: with anchors at mdtm 1000 and 2000, a measurement at 1250 gets f 0.25 and sits a
      // quarter of the way. After a last anchor at 2000 whose predecessor is at 1000, mdtm 2500
      // gives f -0.5, half an interval beyond, and anything past 3000 is clamped to -1.
      const double f = tb != ta ? (double(data.mdtm[i]) - ta) / (tb - ta) : 0.0;
      const double g = last ? std::clamp(f, -1.0, 0.0) : std::clamp(f, 0.0, 1.0);
      data.east[i] = ea + g * (eb - ea);
      data.north[i] = na + g * (nb - na);
    }
  }

  double along = 0;
  size_t placed = 0, previous = n;
  for (size_t i = 0; i < n; ++i) {
    if (std::isnan(data.east[i])) continue;
    // Distance sums the straight steps between consecutive placed measurements and skips those
    // left at NaN.
    if (previous < n) along += std::hypot(data.east[i] - data.east[previous], data.north[i] - data.north[previous]);
    data.distance[i] = along;
    previous = i;
    ++placed;
  }
  // Distance is the x axis only when nearly every measurement has a place.
  data.positioned = placed * 10 >= n * 9;
}

void LoadTrack(const std::string& path, SurveyData& data) {
  std::error_code ec;
  // An unnamed or missing track is not a problem: trackProblem stays empty and no positions are
  // filled.
  if (path.empty() || !std::filesystem::exists(path, ec)) return;
  std::vector<TrackRow> track;
  track.reserve(data.Size());
  std::string why;
  // Each refusal keeps the loaded measurements without positions; only kRead goes on to Place.
  switch (ReadTrack(path, kMaxMeasurements, track, &data.damagedTrack, why)) {
  case TrackFile::kUnreadable:
    data.trackProblem = why;
    return;
  case TrackFile::kNoHeader:
    data.trackProblem = path + " has no track header";
    return;
  case TrackFile::kEmpty:
    data.trackProblem = path + " is empty";
    return;
  case TrackFile::kRead:
    break;
  }
  Place(data, track);
}

} // namespace

bool LoadSurvey(const std::string& emPath, const std::string& trackPath, SurveyData& data, std::string& why) {
  data = SurveyData{};
  // LoadMeasurements treats a non-empty why as a refused header, so why must start empty.
  why.clear();
  if (!LoadMeasurements(emPath, data, why)) return false;
  LoadTrack(trackPath, data);
  return true;
}

} // namespace survey
