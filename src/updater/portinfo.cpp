#include "updater/portinfo.h"

#include "platform/ports.h"

namespace tav::updater {

int CPortInfo::EnumeratePorts() {
  descriptions.clear();
  numbers.clear();
  paths.clear();
  int n = 0;
  for (platform::SerialPortEntry& port : platform::ListSerialPorts()) {
    numbers.push_back(++n);
    paths.push_back(std::move(port.path));
    descriptions.push_back(std::move(port.description));
  }
  return 1;
}

} // namespace tav::updater
