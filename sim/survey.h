// The instrument's view of a survey: an operator walks a straight line over
// ground with a slowly varying response and buried conductive objects, or
// (SetArea) an area in parallel lines over three buried targets. Builds the
// streaming records; deterministic for a given seed and record sequence.
#pragma once

#include <cstdint>
#include <vector>

#include "WcTAV32.h"

namespace tavsim {

// Small deterministic generator (xorshift64*), identical on every platform.
class Rng {
public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t Next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 0x2545F4914F6CDD1Dull;
  }
  double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); } // [0, 1)
  double Gauss();

private:
  uint64_t s_;
};

// The area survey: kAreaLines lines kAreaSpacing metres apart, each
// kAreaLength metres long, walked north and south in turn at 1 m/s from the
// south-west corner (kAreaLat, kAreaLon), stepping east between lines; then
// the operator stands at the last line's end. GPS: a few centimetres of
// noise on a slowly wandering bias, a quality-0 fix now and then and one
// jump of several metres.
struct AreaTarget {
  double east, north; // metres from the south-west corner
  double depth;       // metres
};
constexpr int kAreaLines = 20;
constexpr double kAreaSpacing = 2.0, kAreaLength = 60.0;
constexpr double kAreaLat = 59.9130, kAreaLon = 10.7400;
// Seconds from the start to the end of the last line.
constexpr double AreaDuration() { return kAreaLines * kAreaLength + (kAreaLines - 1) * kAreaSpacing; }

class Survey {
public:
  explicit Survey(uint32_t seed);

  // Switches between the straight line (false, the default) and the area.
  void SetArea(bool area) { area_ = area; }
  bool Area() const { return area_; }
  // Where the area's targets are buried.
  static std::vector<AreaTarget> AreaTargets();
  // The operator's true position at time t (seconds), metres from the corner.
  static void AreaPosition(double t, double& east, double& north);
  // The area's response at a point.
  static IQPair AreaResponse(double east, double north, double freqHz);

  // One electromagnetic record at instrument time t (seconds) for the given
  // frequencies (hertz, at most 20 are used). On the calibration stand the
  // readings are StandReading's, without noise; a placed ferrite target adds
  // FerriteResponse (before the noise).
  std::vector<uint8_t> Nemd(uint8_t address, uint32_t seq, double t,
                            const std::vector<double>& freqsHz, float powerLine, bool stand = false,
                            bool ferrite = false);
  // Position records at instrument time t.
  std::vector<uint8_t> Ggad(uint8_t address, double t);
  std::vector<uint8_t> Zdad(uint8_t address, double t);
  std::vector<uint8_t> Vtgd(uint8_t address, double t);
  std::vector<uint8_t> Gsvd(uint8_t address, double t);
  // A text line from the instrument port `channel`.
  std::vector<uint8_t> Rtd(uint8_t address, double t, uint8_t channel);
  std::vector<uint8_t> Radas(uint8_t address, double t);

  // Time series (TSD): `samples` pairs in blocks of up to 29, then the end
  // marker. Next() returns an empty packet once the series is complete.
  void StartSeries(uint16_t samples, uint16_t stacks);
  bool SeriesPending() const { return seriesLeft_ >= 0; }
  std::vector<uint8_t> NextSeriesBlock(uint8_t address);

  // The response (in-phase, quadrature) at position x metres along the line.
  IQPair Response(double x, double t, double freqHz) const;

private:
  struct Target {
    double x, y, depth, strength, tau;
  };
  static constexpr double kSpeed = 1.0;     // m/s along the line
  static constexpr double kPattern = 400.0; // targets repeat every 400 m

  Rng rng_;
  Rng gps_;                 // the area's GPS errors, apart from the measurement noise
  bool area_ = false;
  double biasE_ = 0, biasN_ = 0; // the area's GPS bias, metres
  uint32_t areaFixes_ = 0;
  std::vector<Target> targets_;
  uint16_t rtdCount_ = 0;
  uint16_t ggaCount_ = 0;
  // Time series in progress.
  int seriesLeft_ = -1; // samples still to send; -1 none; 0 end marker due
  uint16_t seriesTotal_ = 0, seriesStacks_ = 1, seriesBlock_ = 0;
  uint8_t seriesFrame_ = 0;
  uint32_t seriesIndex_ = 0;
};

} // namespace tavsim
