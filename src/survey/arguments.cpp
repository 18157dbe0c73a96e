/*
 * Parses command-line values: numbers that must fill the whole text and lie within a range, whole
 * EPSG codes, and YYYY-MM-DD dates as UTC epoch milliseconds.
 */
#include "arguments.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

namespace survey {

bool ParseNumber(std::string_view text, double lo, double hi, double& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= lo && value <= hi;
}

bool ParseEpsg(std::string_view text, int& code) {
  double number = 0;
  // The range test runs on the double, and the floor test then rejects fractions such as 4326.5
  // before the int conversion.
  if (!ParseNumber(text, 1024, 999999, number) || number != std::floor(number)) return false;
  code = int(number);
  return true;
}

bool ParseDate(const char* text, int64_t& ms) {
  std::tm tm{};
  if (std::string_view(text).size() != 10 || strptime(text, "%Y-%m-%d", &tm) == nullptr) return false;
  ms = int64_t(timegm(&tm)) * 1000;
  return true;
}

} // namespace survey
