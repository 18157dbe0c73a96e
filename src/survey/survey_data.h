// A recorded survey read back for plotting: the measurements of BASE_em.csv
// and, where BASE_track.csv gives them, their positions.
//
// Positions: a GPS fix arrives about once a second, measurements many times
// as often, so most track lines repeat the last fix. Each new fix is placed
// at the instrument time of the first measurement that carries it; the
// measurements in between are placed along the straight path between those
// points by their instrument time. Positions are metres east and north of
// the survey's first fix (a local flat projection, good for a survey area of
// a few kilometres).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "survey_files.h"

namespace survey {

struct SurveyData {
  EmHeader header;
  // One entry per measurement, in file order.
  std::vector<uint32_t> seq, mdtm;
  std::vector<int> line, mark;
  std::vector<std::vector<float>> ip, qd; // [frequency][measurement]
  // Filled when the track gives positions: NaN where a measurement has none.
  bool positioned = false;
  double lat0 = 0, lon0 = 0;             // the origin: the first fix
  std::vector<double> east, north;       // metres from the origin
  std::vector<double> distance;          // metres along the track
  // What was skipped, for the warnings.
  size_t damagedEm = 0, damagedTrack = 0, unmatched = 0;
  std::string trackProblem;              // why the track was not used ("" when it was, or is absent)

  size_t Size() const { return seq.size(); }
};

// Reads emPath and, when trackPath names an existing file, the track.
// False with why on a missing, empty or damaged measurement file; a damaged
// track only loses the positions (trackProblem says why).
bool LoadSurvey(const std::string& emPath, const std::string& trackPath, SurveyData& data, std::string& why);

// Most measurements of a survey; beyond this the file is refused.
constexpr size_t kMaxMeasurements = 2000000;

} // namespace survey
