// Serial ports present on this machine.
#pragma once
#include <string>
#include <vector>

namespace tav::platform {

struct SerialPortEntry {
  std::string path;        // device path, e.g. "/dev/ttyUSB0"
  std::string description; // USB product and maker where known, else the driver name
};

// The present serial ports, sorted by device path. Port number n (counting
// from 1) names entry n - 1 of this list, both in the library and in the
// updater. sysRoot and devRoot point elsewhere in tests.
std::vector<SerialPortEntry> ListSerialPorts(const std::string& sysRoot = "/sys",
                                             const std::string& devRoot = "/dev");

// Maps a port name to a device path: "\\.\COMn" and "COMn" (any letter case)
// name the n-th entry of ListSerialPorts(); an empty text is returned when
// there is no such entry. Any other name is returned unchanged (a device path).
std::string ResolvePortName(const std::string& name);

} // namespace tav::platform
