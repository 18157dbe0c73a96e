/*
 * Fills CPortInfo's three parallel lists from the platform's serial port list, and explains why a
 * port could not be opened.
 */
#include "updater/portinfo.h"

#include "platform/ports.h"
#include "platform/serial.h"
#include "updater/console_io.h"

namespace tav::updater {

int CPortInfo::EnumeratePorts() {
  descriptions.clear();
  numbers.clear();
  paths.clear();
  // Each port's strings are moved out of the temporary list, and entries keep that list's order.
  for (platform::SerialPortEntry& port : platform::ListSerialPorts()) {
    numbers.push_back(port.number);
    paths.push_back(std::move(port.path));
    descriptions.push_back(std::move(port.description));
  }
  return 1;
}

void ExplainRefusedPort(const std::string& path) {
  const platform::OpenFailure why = platform::CheckPortAccess(path.c_str());
  if (why.error == 0) return;
  PrintColoured(ConsoleColour::BrightRed, " Cannot open %s: %s\n", path.c_str(), why.reason.c_str());
  // An empty remedy string means the platform gives no fix, and only the reason is printed.
  if (*why.remedy != '\0') PrintColoured(ConsoleColour::BrightYellow, " To use it, %s.\n", why.remedy);
}

} // namespace tav::updater
