// The serial ports present on this machine, for the port prompt.
#pragma once
#include <string>
#include <vector>

namespace tav::updater {

// Parallel lists: entry i of each describes the same port; its number is
// the one the library connects by ("COMn" on Windows, else the n-th port in
// device path order).
class CPortInfo {
public:
  virtual ~CPortInfo() = default;

  // Refills the lists. Returns 1 when the ports could be listed (even none).
  int EnumeratePorts();

  std::vector<std::string> descriptions;
  std::vector<int> numbers;
  std::vector<std::string> paths;
};

} // namespace tav::updater
