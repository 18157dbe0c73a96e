// Port names, the same on every system.
#include "platform/ports.h"

#include <cctype>

namespace tav::platform {

// Length 4 to 12 allows one to nine digits after COM: "com7" gives 7, while "COM" or "COM7a" gives
// -1.
long ComPortNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 12) return -1;
  for (int k = 0; k < 3; ++k)
    if (std::toupper(static_cast<unsigned char>(name[k])) != "COM"[k]) return -1;
  long n = 0;
  for (char c : name.substr(3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

} // namespace tav::platform
