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

// After a connect that could not open path: the system's reason ("Permission
// denied") and the usual fix, when the system tells them without opening the
// port. Prints nothing when it cannot tell (a busy port: the library's error
// line says so).
void ExplainRefusedPort(const std::string& path);

} // namespace tav::updater
