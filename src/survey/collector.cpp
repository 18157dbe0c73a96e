#include "collector.h"

#include <cmath>

namespace survey {

Fix FixOf(const GPSGGA& gga) {
  Fix fix;
  fix.quality = gga.quality;
  fix.satellites = gga.f10 <= 99 ? gga.f10 : 99;
  fix.lat = gga.f7;
  fix.lon = gga.f8;
  fix.utcMs = gga.time;
  if (std::isfinite(gga.f13) && std::fabs(gga.f13) < 100000) fix.altM = gga.f13; // F13: altitude, m
  if (std::isfinite(gga.f11) && gga.f11 >= 0 && gga.f11 <= 99.9f) fix.hdop = gga.f11; // F11: HDOP
  fix.valid = fix.quality > 0 && fix.quality <= 9 && std::isfinite(fix.lat) && std::isfinite(fix.lon) &&
              std::fabs(fix.lat) <= 90 && std::fabs(fix.lon) <= 180 && gga.time < 86400000u;
  if (fix.quality > 9) fix.quality = 0;
  return fix;
}

bool Collector::Poll() {
  const bool read = tail_.Poll([this](std::string_view line) { OnLogLine(line); });
  const bool written = !trackFailed_;
  trackFailed_ = false;
  return read && written;
}

bool Collector::Finish() {
  const bool read = tail_.Finish([this](std::string_view line) { OnLogLine(line); });
  const bool written = !trackFailed_;
  trackFailed_ = false;
  return read && written;
}

// A measurement is counted, checked for missing sequence numbers and
// answered with its track line.
void Collector::OnLogLine(std::string_view line) {
  if (!headerSeen_) { // the column header LogOpen wrote
    headerSeen_ = true;
    return;
  }
  if (Trim(line).empty()) return; // the end of another record logged after a measurement
  Measurement m;
  if (!ParseEmLine(line, 0, m)) {
    ++damaged_;
    return;
  }
  // Within one survey line the sequence runs without gaps; a pause starts a
  // new line, and a large step back is an instrument that started again.
  if (haveLast_ && m.line == lastLine_) {
    const uint32_t step = m.seq - lastSeq_;
    if (step > 1 && step < 0x80000000u) lost_ += step - 1;
  }
  haveLast_ = true;
  lastSeq_ = m.seq;
  lastLine_ = line_ = m.line;
  mark_ = m.mark;
  ++logged_;

  if (track_ == nullptr) return;
  TrackRow row{m.seq, m.mdtm, haveFix_ ? fix_ : Fix{}};
  char text[160];
  const size_t n = FormatTrackLine(text, sizeof text, row);
  if (n == 0 || std::fwrite(text, 1, n, track_) != n) trackFailed_ = true;
}

} // namespace survey
