// Serial port list from a fake sysfs tree.
#include "platform/ports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using tav::platform::ListSerialPorts;
using tav::platform::ResolvePortName;
using tav::platform::SerialPortEntry;

namespace {

// Test fixture that builds a throwaway sysfs tree and a /dev folder under a fresh temporary
// directory, so ListSerialPorts can be pointed at them instead of the real system paths.
class FakeSysfs : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tav_ports_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    sys_ = root_ / "sys";
    dev_ = root_ / "dev";
    // The driver folders exist so that the driver links made by Driver point at real directories.
    fs::create_directories(sys_ / "class" / "tty");
    fs::create_directories(sys_ / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
    fs::create_directories(sys_ / "bus" / "usb" / "drivers" / "cdc_acm");
    fs::create_directories(sys_ / "bus" / "platform" / "drivers" / "serial8250");
    fs::create_directories(sys_ / "bus" / "pnp" / "drivers" / "serial");
    fs::create_directories(sys_ / "bus" / "serial-base" / "drivers" / "port");
    fs::create_directories(dev_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // Each file ends with a newline, as sysfs attribute files do; an empty text still gives a
    // one-line file, which is enough for a /dev node.
    std::ofstream(file) << text << "\n";
  }
  void Driver(const fs::path& dir, const std::string& bus, const std::string& name) {
    // The device's driver link points at sys/bus/<bus>/drivers/<name>, one of the folders made in
    // SetUp.
    fs::create_directory_symlink(sys_ / "bus" / bus / "drivers" / name, dir / "driver");
  }
  // Adds /sys/class/tty/<name> with its device link, and the /dev node.
  fs::path Tty(const std::string& name, const fs::path& device, bool node = true) {
    fs::path entry = sys_ / "class" / "tty" / name;
    fs::create_directories(entry);
    fs::create_directories(device);
    fs::create_directory_symlink(device, entry / "device");
    // Passing node as false leaves the tty without a /dev entry, a case the listing must skip.
    if (node) Write(dev_ / name, "");
    return entry;
  }
  // A USB device with its strings, and the interface below it.
  fs::path UsbInterface(const std::string& bus, const std::string& product, const std::string& maker) {
    fs::path usb = sys_ / "devices" / "pci0000:00" / "usb1" / bus;
    // An empty string leaves the attribute file out, so a device can have a product but no
    // manufacturer.
    if (!product.empty()) Write(usb / "product", product);
    if (!maker.empty()) Write(usb / "manufacturer", maker);
    // The interface folder is named after the device plus ":1.0", e.g. 1-1:1.0 for bus 1-1.
    fs::path intf = usb / (bus + ":1.0");
    fs::create_directories(intf);
    return intf;
  }

  fs::path root_, sys_, dev_;
};

TEST_F(FakeSysfs, ListsPresentPortsWithDescriptionsInNaturalOrder) {
  // FTDI adapter: tty -> usb-serial port -> interface -> USB device.
  fs::path ftdi = UsbInterface("1-1", "FT232R USB UART", "FTDI") / "ttyUSB0";
  fs::create_directories(ftdi);
  Driver(ftdi, "usb-serial", "ftdi_sio");
  Tty("ttyUSB0", ftdi);
  // CDC ACM device with a product string only.
  fs::path acm = UsbInterface("1-2", "TAV console", "");
  Driver(acm, "usb", "cdc_acm");
  Tty("ttyACM0", acm);
  // Real UARTs behind the serial core's port device (newer kernels) and directly.
  fs::path pnp = sys_ / "devices" / "pnp0" / "00:05";
  fs::create_directories(pnp / "00:05:0" / "00:05:0.0");
  Driver(pnp, "pnp", "serial");
  // The tty hangs off the serial-base port device, yet the expected description is the pnp
  // driver's name "serial", not "port".
  Driver(pnp / "00:05:0" / "00:05:0.0", "serial-base", "port");
  Write(Tty("ttyS2", pnp / "00:05:0" / "00:05:0.0") / "type", "4");
  fs::path plat = sys_ / "devices" / "platform" / "serial8250";
  fs::create_directories(plat);
  Driver(plat, "platform", "serial8250");
  Write(Tty("ttyS10", plat) / "type", "4");
  // Skipped: a phantom 8250 port, a tty without a device, a tty without a node.
  Write(Tty("ttyS3", plat) / "type", "0");
  // tty1 gets a /dev node but no device link.
  fs::create_directories(sys_ / "class" / "tty" / "tty1");
  Write(dev_ / "tty1", "");
  Tty("ttyUSB1", sys_ / "devices" / "gone", false);

  std::vector<SerialPortEntry> ports = ListSerialPorts(sys_.string(), dev_.string());
  ASSERT_EQ(ports.size(), 4u);
  // The expected order compares numbers inside names by value, so ttyS2 comes before ttyS10;
  // descriptions are the USB product, with the manufacturer in brackets when present, or else the
  // driver's name.
  const std::pair<std::string, std::string> expected[] = {
      {"ttyACM0", "TAV console"},
      {"ttyS2", "serial"},
      {"ttyS10", "serial8250"},
      {"ttyUSB0", "FT232R USB UART (FTDI)"},
  };
  for (size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].path, (dev_ / expected[i].first).string()) << i;
    EXPECT_EQ(ports[i].description, expected[i].second) << i;
  }
  // A second walk gives the same list.
  std::vector<SerialPortEntry> again = ListSerialPorts(sys_.string(), dev_.string());
  ASSERT_EQ(again.size(), ports.size());
  for (size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(again[i].path, ports[i].path);
}

TEST_F(FakeSysfs, DeviceWithoutDriverOrStringsHasEmptyDescription) {
  // A device under devices/virtual with no driver link and no USB strings is still listed, only
  // with an empty description.
  Tty("ttyX0", sys_ / "devices" / "virtual" / "x0");
  std::vector<SerialPortEntry> ports = ListSerialPorts(sys_.string(), dev_.string());
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].description, "");
}

TEST_F(FakeSysfs, MissingSysfsGivesEmptyList) {
  // A sysfs root that does not exist yields no entries rather than an error.
  EXPECT_TRUE(ListSerialPorts((root_ / "nowhere").string(), dev_.string()).empty());
}

TEST(ResolvePortName, ComNamesPickListEntriesOtherNamesPassThrough) {
  // Uses the real system's ports, so the COM1 rows expect the first listed path, or an empty
  // string when none exist.
  const std::vector<SerialPortEntry> ports = ListSerialPorts();
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"/dev/pts/7", "/dev/pts/7"},
      {"/tmp/some port", "/tmp/some port"},
      {"COM1A", "COM1A"},
      {"LPT1", "LPT1"},
      {"COM", "COM"},
      {"COM0", ""},
      {"\\\\.\\COM0", ""},
      {"COM999999", ""},
      {"\\\\.\\com999999", ""},
      {"com1", ports.empty() ? "" : ports[0].path},
      {"\\\\.\\COM1", ports.empty() ? "" : ports[0].path},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePortName(c.name), c.expected) << c.name;
}

} // namespace
