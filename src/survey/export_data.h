// A recorded survey as stations for the office export and the grids: every
// measurement of BASE_em.csv with its UTC time, its position between the GPS
// fixes of BASE_track.csv, and flags that say what to distrust.
//
// Positions: the track gives each measurement the fix that was the latest
// when it was logged, so it lags by up to one fix interval. Each fix is put
// on the instrument's clock (mdtm) at the moment it describes: its UTC time
// plus the clock offset, the median difference between a fix's arrival
// (the mdtm of the first measurement that carries it) and its UTC time among
// the fixes around it. Every measurement is then placed on the straight path
// between the good fixes before and after its own mdtm. The instrument's
// clock is used because it stamps every measurement; the host's arrival
// times are not in the files. Where the next good fix is missing, more than
// kMaxFixGapMs after the previous one or more than kMaxLookAheadMs after the
// measurement, the last good fix is kept as it is and the measurement is
// flagged (never a position made up across a gap).
//
// Times: UTC from the instrument time less the clock offset; the
// day rolls over where the fix time goes back by more than twelve hours.
// The track file carries no date: it is taken from the file's modification
// time (the date of its last fix), and the loader says so in dateNote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "survey_files.h"

namespace survey {

// Station flag bits.
enum StationFlag : unsigned {
  kFlagNoFix = 1u,       // no usable fix yet (none, or only quality-0 fixes so far): no position
  kFlagQuality0 = 2u,    // the latest fix reports quality 0 (no fix)
  kFlagHdop = 4u,        // the latest fix's HDOP is above the limit
  kFlagJump = 8u,        // the latest fix jumps away and back faster than the survey moves (jumpSpeed)
  kFlagNoFixAfter = 16u, // no good fix follows soon enough: position held, not interpolated
};

constexpr uint32_t kMaxFixGapMs = 5000;    // good fixes farther apart are a gap
constexpr uint32_t kMaxLookAheadMs = 3000; // a measurement needs a good fix this soon after it
constexpr uint32_t kMaxLagSpreadMs = 2000; // a fix delayed this much more or less than its neighbours is not used
constexpr double kJumpFactor = 5.0;        // a jump: this many times the survey's median speed
constexpr double kMinJumpSpeed = 3.0;      // m/s, and at least this fast
constexpr size_t kMaxStations = 2000000;    // most measurements of one survey

struct Station {
  uint32_t seq = 0, mdtm = 0;
  int line = 0, mark = 0;
  bool hasTime = false;
  int64_t utcMs = 0;      // ms since 1970-01-01 UTC
  bool hasPosition = false;
  double lat = 0, lon = 0; // degrees
  double altM = 0, hdop = 0; // NaN when the track does not give them
  int quality = -1, satellites = -1; // of the latest fix; -1 none
  unsigned flags = 0;
  int pairs = 0;
  IQPair iq[TAV_MAX_FREQS] = {}; // ppm
};

struct StationSet {
  EmHeader header;
  std::vector<Station> stations;
  size_t damagedEm = 0, damagedTrack = 0, unmatched = 0;
  size_t fixes = 0;       // distinct fixes in the track
  size_t positioned = 0;  // stations with a position
  bool haveTrack = false;
  std::string dateNote;   // how the date was found ("" when no fix gave a time)
  double centreLat = 0, centreLon = 0; // middle of the positions' extent
  double jumpSpeed = 0;   // m/s: a fix reached faster from both neighbours is a jump
};

struct LoadOptions {
  double maxHdop = 0;        // > 0: flag fixes whose HDOP is above
  int64_t dateOverrideMs = -1; // >= 0: 00:00 UTC of the date of the last fix (tests)
};

// Reads emPath and trackPath (which may be missing). False with why on a
// missing, empty or damaged measurement file; a damaged track line is
// skipped and counted like a damaged measurement line.
bool LoadStations(const std::string& emPath, const std::string& trackPath, const LoadOptions& options,
                  StationSet& set, std::string& why);

// "2026-05-04T12:00:01.250Z"
std::string IsoTime(int64_t utcMs);

} // namespace survey
