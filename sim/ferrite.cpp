// The calibration stand: the steady reading of a sensor at rest away from
// ground and targets, and the response of the ferrite target an operator
// places at the sensor. Ferrite is magnetic and hardly conductive: a strong
// in-phase response with a small quadrature part, both falling slowly with
// frequency.
#include <cmath>

#include "tavsim.h"

namespace tavsim {

IQPair StandReading(double freqHz) {
  const double decades = std::log10(freqHz / 1000.0);
  return {float(250.0 - 12.0 * decades), float(60.0 * std::pow(freqHz / 1000.0, 0.8))};
}

IQPair FerriteResponse(double freqHz) {
  const double decades = std::log10(freqHz / 1000.0);
  return {float(1800.0 - 60.0 * decades), float(30.0 - 6.0 * decades)};
}

} // namespace tavsim
