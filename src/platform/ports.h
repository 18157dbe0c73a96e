// Serial ports present on this machine.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tav::platform {

struct SerialPortEntry {
  std::string path;        // device path, as SerialPort::Open takes it
  std::string description; // USB product and maker where known, else the driver name
  int number = 0;          // the number the operator picks the port by ("--com", the port prompt)
};

// The present serial ports, sorted by device path. Port number n (counting
// from 1) names entry n - 1 of this list, both in the library and in the
// updater.
std::vector<SerialPortEntry> ListSerialPorts();
// The same, read below other roots of the system's device description and
// device nodes (tests build a fake tree there; what the roots hold is the
// platform's business).
std::vector<SerialPortEntry> ListSerialPorts(const std::string& deviceRoot, const std::string& nodeRoot);

// Maps a port name to a device path: "\\.\COMn" and "COMn" (any letter case)
// name the n-th entry of ListSerialPorts(); an empty text is returned when
// there is no such entry. Any other name is returned unchanged (a device path).
std::string ResolvePortName(const std::string& name);

// On Windows the list comes from the device-setup interface ("SETUPAPI.DLL",
// loaded at run time; an empty list where it is missing), in the order the
// system enumerates the devices; each entry's path is its port name "COMn"
// and its number is n. ResolvePortName gives "\\.\COMn" for "COMn" and
// "\\.\COMn" whether or not such a port is present (empty for COM0);
// sysRoot and devRoot are not used.

// n of a port name "COMn": "COM" in any letter case followed by one to nine
// decimal digits. -1 for any other text.
long ComPortNumber(std::string_view name);

} // namespace tav::platform
