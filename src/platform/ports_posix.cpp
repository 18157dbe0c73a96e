// Serial port list from sysfs: every tty class entry that has a device
// behind it and a node under /dev.
#include "platform/ports.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tav::platform {
namespace {

constexpr const char* kSysRoot = "/sys";
constexpr const char* kDevRoot = "/dev";

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// A serial-core port whose type is 0 (unknown) has no UART behind it: the
// legacy ttyS ports the 8250 driver registers whether or not they exist.
bool IsPhantomUart(const fs::path& classEntry) {
  std::error_code ec;
  return fs::exists(classEntry / "type", ec) && ReadLine(classEntry / "type") == "0";
}

// Product and maker strings of the nearest USB device above dev, else the
// name of the nearest driver that is not the serial core's own port driver.
std::string Describe(const fs::path& dev, const fs::path& sysRoot) {
  std::error_code ec;
  std::string driver;
  fs::path dir = fs::canonical(dev, ec);
  if (ec) return driver;
  const fs::path stop = fs::weakly_canonical(sysRoot, ec);
  for (int level = 0; level < 5 && !dir.empty() && dir != stop && dir != dir.root_path();
       ++level, dir = dir.parent_path()) {
    if (fs::exists(dir / "product", ec)) {
      std::string product = ReadLine(dir / "product");
      std::string maker = ReadLine(dir / "manufacturer");
      if (product.empty()) return maker.empty() ? driver : maker;
      return maker.empty() ? product : product + " (" + maker + ")";
    }
    if (driver.empty() && fs::is_symlink(dir / "driver", ec)) {
      std::string target = fs::read_symlink(dir / "driver", ec).string();
      if (!ec && target.find("/serial-base/") == std::string::npos)
        driver = fs::path(target).filename().string();
    }
  }
  return driver;
}

// Orders "ttyS2" before "ttyS10": runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string_view da(a.data() + i, ie - i), db(b.data() + j, je - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// "COMn" or "\\.\COMn" (any letter case, n all digits) -> n; -1 for any other name.
long ComNumber(std::string_view s) {
  if (s.starts_with("\\\\.\\")) s.remove_prefix(4);
  return ComPortNumber(s);
}

} // namespace

std::vector<SerialPortEntry> ListSerialPorts(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<SerialPortEntry> ports;
  std::error_code ec;
  fs::directory_iterator it(fs::path(sysRoot) / "class" / "tty", ec);
  if (ec) return ports;
  for (const fs::directory_entry& entry : it) {
    const fs::path classEntry = entry.path();
    const fs::path device = classEntry / "device";
    if (!fs::exists(device, ec) || IsPhantomUart(classEntry)) continue;
    const std::string name = classEntry.filename().string();
    fs::path node = fs::path(devRoot) / name;
    if (!fs::exists(node, ec)) continue;
    ports.push_back({node.string(), Describe(device, sysRoot)});
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortEntry& a, const SerialPortEntry& b) { return NaturalLess(a.path, b.path); });
  for (size_t i = 0; i < ports.size(); ++i) ports[i].number = int(i + 1);
  return ports;
}

std::vector<SerialPortEntry> ListSerialPorts() { return ListSerialPorts(kSysRoot, kDevRoot); }

std::string ResolvePortName(const std::string& name) {
  const long n = ComNumber(name);
  if (n < 0) return name;
  std::vector<SerialPortEntry> ports = ListSerialPorts();
  if (n == 0 || static_cast<unsigned long>(n) > ports.size()) return {};
  return ports[static_cast<size_t>(n) - 1].path;
}

} // namespace tav::platform
