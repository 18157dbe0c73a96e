#include "updater/portinfo.h"

#include "platform/ports.h"

namespace tav::updater {

int CPortInfo::EnumeratePorts() {
  descriptions.clear();
  numbers.clear();
  paths.clear();
  for (platform::SerialPortEntry& port : platform::ListSerialPorts()) {
    numbers.push_back(port.number);
    paths.push_back(std::move(port.path));
    descriptions.push_back(std::move(port.description));
  }
  return 1;
}

} // namespace tav::updater
