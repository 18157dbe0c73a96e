// Streaming records of a simulated survey.
#include "survey.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "codes.h"
#include "tavsim.h"

namespace tavsim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Survey clock: 2025-06-15 10:00:00 UTC at instrument time 0.
constexpr double kStartOfDay = 10 * 3600.0;
constexpr double kStartLat = 46.05, kStartLon = 14.50, kHeadingDeg = 60.0;
constexpr double kMetresPerDegree = 111320.0;

// Splits the time of day into the millisecond count and the hour, minute and second fields that
// the records carry.
struct Clock {
  uint32_t msOfDay;
  uint8_t hours, minutes;
  float seconds;
};

// Offsets t by kStartOfDay and wraps at 86400 s. For example, t = 52200 gives 88200 s, which wraps
// to 1800 s: 00:30:00.000, with msOfDay 1800000.
Clock TimeOfDay(double t) {
  double s = std::fmod(kStartOfDay + t, 86400.0);
  Clock c;
  c.msOfDay = uint32_t(s * 1000.0);
  c.hours = uint8_t(s / 3600.0);
  c.minutes = uint8_t(std::fmod(s, 3600.0) / 60.0);
  c.seconds = float(std::fmod(s, 60.0));
  return c;
}

} // namespace

// Uses the cosine branch of the Box-Muller method, so each call takes two uniforms and returns one
// standard normal value.
double Rng::Gauss() {
  double u1 = Uniform(), u2 = Uniform();
  // Uniform can return 0, and log(0) would make the result infinite.
  if (u1 < 1e-300) u1 = 1e-300;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// The GPS errors draw from gps_ and never from rng_, so area mode leaves the measurement noise
// sequence of rng_ unchanged.
Survey::Survey(uint32_t seed) : rng_(seed), gps_(uint64_t(seed) ^ 0x5A5A5A5Aull) {
  // The layout generator is used only here, so target placement depends on the seed alone.
  Rng layout(uint64_t(seed) ^ 0xA5A5A5A5ull);
  for (int i = 0; i < 14; ++i) {
    Target t;
    // Gives x in [10, 390) metres, y within ±1 m, depth 0.1 to 1.2 m, and log-uniform strength 20
    // to 2000 and tau 1e-5 to 1e-3 s.
    t.x = 10.0 + layout.Uniform() * (kPattern - 20.0);
    t.y = layout.Uniform() * 2.0 - 1.0;
    t.depth = 0.1 + layout.Uniform() * 1.1;
    t.strength = 20.0 * std::pow(100.0, layout.Uniform());
    t.tau = 1e-5 * std::pow(100.0, layout.Uniform());
    targets_.push_back(t);
  }
}

std::vector<AreaTarget> Survey::AreaTargets() {
  // Between lines and on them, away from the edges.
  return {{9.3, 17.0, 0.6}, {22.0, 40.5, 0.8}, {30.9, 12.0, 0.5}};
}

void Survey::AreaPosition(double t, double& east, double& north) {
  t = std::clamp(t, 0.0, AreaDuration());
  const double period = kAreaLength + kAreaSpacing;
  // At t = AreaDuration = 1238, t / 62 is 19.97, so the line is 19 and s is 60; the result is east
  // 38, north 0. Later times are clamped to that spot.
  int line = std::min(int(t / period), kAreaLines - 1);
  double s = t - line * period;
  if (s > kAreaLength) { // crossing to the next line
    east = line * kAreaSpacing + (s - kAreaLength);
    north = line % 2 == 0 ? kAreaLength : 0.0;
    return;
  }
  east = line * kAreaSpacing;
  north = line % 2 == 0 ? s : kAreaLength - s;
}

// A background plus each target's single-time-constant response. At 1 kHz, ωτ is 0.628, so a
// target adds 0.283·a to ip and 0.451·a to qd.
IQPair Survey::AreaResponse(double east, double north, double freqHz) {
  const double omega = 2.0 * kPi * freqHz;
  double ip = 250.0 + 5.0 * std::sin(2.0 * kPi * (east + north) / 173.0);
  double qd = 60.0 * std::pow(freqHz / 1000.0, 0.8) * (1.0 + 0.05 * std::sin(2.0 * kPi * north / 91.0 + 1.0));
  for (const AreaTarget& g : AreaTargets()) {
    const double h = g.depth + 0.3; // sensor height above ground
    const double r2 = (east - g.east) * (east - g.east) + (north - g.north) * (north - g.north);
    // This factor is 1 directly above the target and 1/8 at a horizontal distance equal to h.
    const double shape = 1.0 / std::pow(1.0 + r2 / (h * h), 3.0);
    const double tau = 1e-4, wt = omega * tau, a = 600.0 * shape;
    ip += a * wt * wt / (1.0 + wt * wt);
    qd += a * wt / (1.0 + wt * wt);
  }
  return {float(ip), float(qd)};
}

// The line's background varies along x, and ip also drifts with a 300 s period. The targets repeat
// every kPattern metres.
IQPair Survey::Response(double x, double t, double freqHz) const {
  double omega = 2.0 * kPi * freqHz;
  double ip = 250.0 + 40.0 * std::sin(2.0 * kPi * x / 173.0) + 3.0 * std::sin(2.0 * kPi * t / 300.0);
  double qd = 60.0 * std::pow(freqHz / 1000.0, 0.8) * (1.0 + 0.15 * std::sin(2.0 * kPi * x / 91.0 + 1.0));
  double xm = std::fmod(x, kPattern);
  for (const Target& g : targets_) {
    double dx = xm - g.x;
    // Beyond 12 m the shape factor is at most 65^-3, which is negligible, so the target is
    // skipped.
    if (std::fabs(dx) > 12.0) continue;
    double h = g.depth + 0.3; // sensor height above ground
    double shape = 1.0 / std::pow(1.0 + (dx * dx + g.y * g.y) / (h * h), 3.0);
    double a = g.strength * shape, wt = omega * g.tau;
    ip += a * wt * wt / (1.0 + wt * wt);
    qd += a * wt / (1.0 + wt * wt);
  }
  return {float(ip), float(qd)};
}

// Writes time in ms, the sequence number, current, battery, power line, status and count in 24
// bytes, then an in-phase/quadrature float pair per frequency. MakePacket pads the result.
std::vector<uint8_t> Survey::Nemd(uint8_t address, uint32_t seq, double t,
                                  const std::vector<double>& freqsHz, float powerLine, bool stand,
                                  bool ferrite) {
  // Frequencies past TAV_MAX_FREQS are ignored.
  size_t n = std::min<size_t>(freqsHz.size(), TAV_MAX_FREQS);
  uint8_t p[24 + 8 * TAV_MAX_FREQS] = {};
  Wr32(p + 0, uint32_t(t * 1000.0));
  Wr32(p + 4, seq);
  WrF(p + 8, float(2.4 + 0.01 * rng_.Gauss()));       // transmitter current, A
  WrF(p + 12, float(14.8 - 1e-5 * t));                // battery, V
  WrF(p + 16, float(powerLine * (1.0 + 0.05 * rng_.Gauss())));
  Wr16(p + 20, 0);                                    // status: all well
  p[22] = 0;
  p[23] = uint8_t(n);
  double x = kSpeed * t, east = 0, north = 0;
  if (area_) AreaPosition(t, east, north);
  // On the stand the noise is scaled to zero, but the Gauss draws still happen, so each record
  // takes the same number of draws.
  const double noise = stand ? 0.0 : 0.8;
  for (size_t i = 0; i < n; ++i) {
    // The stand takes precedence over the area, and the area over the line.
    IQPair r = stand ? StandReading(freqsHz[i]) : area_ ? AreaResponse(east, north, freqsHz[i]) : Response(x, t, freqsHz[i]);
    if (ferrite) {
      const IQPair f = FerriteResponse(freqsHz[i]);
      r = {r.ip + f.ip, r.qd + f.qd};
    }
    WrF(p + 24 + 8 * i, float(r.ip + noise * rng_.Gauss()));
    WrF(p + 28 + 8 * i, float(r.qd + noise * rng_.Gauss()));
  }
  return MakePacket(address, kNEMD, 0, 0, p, 24 + 8 * n);
}

// In line mode the position runs from the start point along a fixed heading. In area mode it is
// the area position plus a wandering bias and white noise.
std::vector<uint8_t> Survey::Ggad(uint8_t address, double t) {
  Clock c = TimeOfDay(t);
  double d = kSpeed * t, h = kHeadingDeg * kPi / 180.0;
  double lat = kStartLat + d * std::cos(h) / kMetresPerDegree;
  // A degree of longitude shrinks with the cosine of the latitude.
  double lon = kStartLon + d * std::sin(h) / (kMetresPerDegree * std::cos(kStartLat * kPi / 180.0));
  uint16_t quality = 1;
  if (area_) {
    double east = 0, north = 0;
    AreaPosition(t, east, north);
    // A bias that wanders by centimetres, white noise of 2 cm.
    biasE_ = 0.98 * biasE_ + 0.01 * gps_.Gauss();
    biasN_ = 0.98 * biasN_ + 0.01 * gps_.Gauss();
    east += biasE_ + 0.02 * gps_.Gauss();
    north += biasN_ + 0.02 * gps_.Gauss();
    ++areaFixes_;
    // Counts only the area fixes, so every 97th one reports quality 0.
    if (areaFixes_ % 97 == 0) quality = 0; // lost the satellites for a moment
    // areaFixes_ only increases, so exactly one fix is shifted.
    if (areaFixes_ == 455) east += 9.0;    // multipath: one fix 9 m off
    lat = kAreaLat + north / kMetresPerDegree;
    lon = kAreaLon + east / (kMetresPerDegree * std::cos(kAreaLat * kPi / 180.0));
  }
  uint8_t p[46] = {};
  Wr32(p + 0, c.msOfDay);                    // F1 UTC time of the fix, ms of day
  Wr16(p + 4, 1);                            // F2 data valid
  // The counter is incremented before it is written, so the first fix is 1; it wraps to 0 after
  // 65535.
  Wr16(p + 6, ++ggaCount_);                  // F3 fix counter
  Wr16(p + 8, c.hours);                      // F4
  Wr16(p + 10, c.minutes);                   // F5
  WrF(p + 12, c.seconds);                    // F6
  WrF(p + 16, float(lat));                   // F7 latitude, degrees north
  WrF(p + 20, float(lon));                   // F8 longitude, degrees east
  WrF(p + 24, float(kSpeed));                // F9 ground speed, m/s
  Wr16(p + 28, 9);                           // F10 satellites used
  WrF(p + 30, float(0.9 + 0.05 * rng_.Gauss())); // F11 HDOP
  Wr16(p + 34, quality);                     // F12 fix quality
  WrF(p + 36, float(295.0 + 0.3 * rng_.Gauss())); // F13 altitude, m
  WrF(p + 40, 47.2f);                        // F14 geoid separation, m
  Wr16(p + 44, 0);                           // F15 differential station
  return MakePacket(address, kGGAD, 0, 1 /* GPS fix */, p, sizeof p);
}

std::vector<uint8_t> Survey::Zdad(uint8_t address, double t) {
  Clock c = TimeOfDay(t);
  uint8_t p[16] = {};
  p[0] = 1; // valid
  // The day, month and year are constant, and only the time of day advances.
  p[4] = 15;
  p[5] = 6;
  Wr16(p + 6, 2025);
  p[8] = c.hours;
  p[9] = c.minutes;
  WrF(p + 10, c.seconds);
  p[14] = 0; // local zone hours
  p[15] = 0; // local zone minutes
  return MakePacket(address, kZDAD, 0, 0, p, sizeof p);
}

std::vector<uint8_t> Survey::Vtgd(uint8_t address, double /*t*/) {
  uint8_t p[20] = {};
  WrF(p + 0, float(kHeadingDeg));           // course over ground, true
  WrF(p + 4, float(kHeadingDeg - 4.0));     // magnetic
  // 1 m/s is 1.944 knots and 3.6 km/h.
  WrF(p + 8, float(kSpeed * 3600 / 1852));  // knots
  WrF(p + 12, float(kSpeed * 3.6));         // km/h
  Wr32(p + 16, 'A');                        // autonomous
  return MakePacket(address, kVTGD, 0, 0, p, sizeof p);
}

std::vector<uint8_t> Survey::Gsvd(uint8_t address, double t) {
  constexpr int kSats = 8;
  uint8_t p[5 + 6 * kSats] = {};
  Wr32(p, TimeOfDay(t).msOfDay);
  p[4] = kSats;
  for (int i = 0; i < kSats; ++i) {
    uint8_t* e = p + 5 + 6 * i;
    e[0] = uint8_t(3 + 4 * i);                                       // PRN
    // Elevation stays in 15 to 84 and steps once a minute; azimuth steps once every 30 s.
    e[1] = uint8_t(15 + (i * 23 + int(t / 60)) % 70);                // elevation
    Wr16(e + 2, uint16_t((i * 47 + int(t / 30)) % 360));            // azimuth
    // SNR stays in 30 to 49.
    Wr16(e + 4, uint16_t(30 + (i * 7) % 18 + int(rng_.Uniform() * 3))); // SNR
  }
  return MakePacket(address, kGSVD, 0, 0, p, sizeof p);
}

std::vector<uint8_t> Survey::Rtd(uint8_t address, double t, uint8_t channel) {
  char text[64];
  // rtdCount_ is read before the post-increment below, so the number in the text matches the
  // counter field.
  int n = std::snprintf(text, sizeof text, "$PTAVB,%.2f,V,%.1f,C,%u\r\n", 14.8 - 1e-5 * t,
                        36.0 + 0.5 * std::sin(t / 600.0), unsigned(rtdCount_));
  uint8_t p[8 + sizeof text] = {};
  Wr32(p + 0, uint32_t(t * 1000.0));
  Wr16(p + 4, rtdCount_++);
  p[6] = channel;
  // n is the text length from snprintf; the terminating zero is not sent.
  p[7] = uint8_t(n);
  std::memcpy(p + 8, text, size_t(n));
  return MakePacket(address, kRTD, 0, 0, p, 8 + size_t(n));
}

std::vector<uint8_t> Survey::Radas(uint8_t address, double t) {
  uint8_t p[24] = {};
  Wr32(p + 0, uint32_t(t * 1000.0));
  // Five values near 1000·i, each raised by up to 49 after truncation.
  for (int i = 1; i < 6; ++i) Wr32(p + 4 * i, uint32_t(1000 * i + rng_.Uniform() * 50));
  return MakePacket(address, kRADAS, 0, 0, p, sizeof p);
}

// Each start changes the frame byte, which wraps at 256. With 0 samples, the next block is the end
// marker.
void Survey::StartSeries(uint16_t samples, uint16_t stacks) {
  seriesTotal_ = samples;
  seriesLeft_ = samples;
  seriesStacks_ = stacks;
  seriesBlock_ = 0;
  seriesIndex_ = 0;
  ++seriesFrame_;
}

// Call StartSeries, then this method until SeriesPending is false. For example, 60 samples give
// blocks of 29, 29 and 2 pairs, then the end marker; later calls return empty.
std::vector<uint8_t> Survey::NextSeriesBlock(uint8_t address) {
  if (seriesLeft_ < 0) return {};
  constexpr int kPairsPerBlock = 29;
  int n = std::min(seriesLeft_, kPairsPerBlock);
  uint8_t p[8 + 8 * kPairsPerBlock] = {};
  Wr16(p + 0, seriesBlock_++);
  Wr16(p + 2, seriesTotal_);
  Wr16(p + 4, seriesStacks_);
  p[6] = seriesFrame_;
  p[7] = uint8_t(n);
  for (int i = 0; i < n; ++i, ++seriesIndex_) {
    // The sine has a 32-sample period, and seriesIndex_ carries the phase from one block to the
    // next.
    double phase = 2.0 * kPi * seriesIndex_ / 32.0;
    WrF(p + 8 + 8 * i, float(std::round(1e6 * std::sin(phase))));
    WrF(p + 12 + 8 * i, float(std::round(3e4 * std::sin(phase + 0.3) + 50.0 * rng_.Gauss())));
  }
  bool end = (n == 0);
  // After the end marker, -1 makes later calls return an empty packet.
  seriesLeft_ = end ? -1 : seriesLeft_ - n;
  // Data blocks: byte 4 = 1, byte 5 = 0; the end marker: byte 4 = 0, byte 5 = 1.
  return MakePacket(address, kTSD, end ? 0 : 1, end ? 1 : 0, p, 8 + 8 * size_t(n));
}

} // namespace tavsim
