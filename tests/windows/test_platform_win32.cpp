// The Windows backend of the platform layer, where no serial line is needed:
// port names, open refusals, the port list, the instance claim, threads and
// loading the library from the program's folder. Runs under Wine.
#include "platform/dynlib.h"
#include "platform/instance.h"
#include "platform/ports.h"
#include "platform/serial.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tav::platform {
namespace {

TEST(PortsWin32, ComNamesBecomeDevicePathsOtherNamesPassThrough) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM7", "\\\\.\\COM7"},        {"com12", "\\\\.\\COM12"},      {"\\\\.\\COM3", "\\\\.\\COM3"},
      {"\\\\.\\com3", "\\\\.\\COM3"}, {"COM007", "\\\\.\\COM7"},      {"COM0", ""},
      {"\\\\.\\CNCA0", "\\\\.\\CNCA0"}, {"COMX", "COMX"},           {"C:\\port", "C:\\port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolvePortName(c.name), c.path);
  }
}

TEST(PortsWin32, ListedPortsAreNamedByTheirNumber) {
  // Whatever the machine has (under Wine often nothing): each entry is
  // "COMn" with number n, as the port prompt shows it.
  for (const SerialPortEntry& port : ListSerialPorts()) {
    SCOPED_TRACE(port.path);
    EXPECT_EQ(ComPortNumber(port.path), port.number);
    EXPECT_GT(port.number, 0);
  }
}

TEST(SerialWin32, OpenRefusals) {
  const std::string file = (std::filesystem::temp_directory_path() / "tav_not_a_port.txt").string();
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    int result;
  } cases[] = {
      {"", kSerialCannotOpen},
      {"\\\\.\\COM250", kSerialCannotOpen}, // no such port
      {"NUL", kSerialBadSettings},          // a device, but no serial port
      {file, kSerialBadSettings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SerialPort port;
    EXPECT_EQ(port.Open(c.path.c_str(), 115200), c.result);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.WaitReadable(0), WaitResult::Error);
    EXPECT_EQ(port.Read(nullptr, 0), -1);
  }
  std::filesystem::remove(file);
}

TEST(InstanceWin32, OneClaimPerNameUntilReleased) {
  InstanceLock first, second, other;
  ASSERT_TRUE(first.Acquire("tav_test_claim"));
  EXPECT_FALSE(second.Acquire("tav_test_claim"));
  EXPECT_TRUE(other.Acquire("tav_test_other_claim"));
  first.Release();
  EXPECT_TRUE(second.Acquire("tav_test_claim"));
}

TEST(ThreadWin32, RunsOnceAndJoins) {
  std::atomic<int> runs{0};
  Thread thread;
  EXPECT_FALSE(thread.Running());
  ASSERT_EQ(thread.Start([&] { ++runs; }, Priority::TimeCritical), 0);
  EXPECT_TRUE(thread.Running());
  EXPECT_EQ(thread.Start([&] { ++runs; }, Priority::Normal), 103); // already exists
  thread.Join();
  EXPECT_FALSE(thread.Running());
  EXPECT_EQ(runs, 1);
}

TEST(DynlibWin32, LoadsTheLibraryFromTheProgramsFolder) {
  const std::string self = ProgramPath();
  EXPECT_TRUE(self.ends_with(".exe")) << self;
  void* library = LoadModule("WcTAV32", 1);
  ASSERT_NE(library, nullptr) << "WcTAV32.dll beside " << self;
  EXPECT_NE(ModuleSymbol(library, "createTAVObject"), nullptr);
  EXPECT_NE(ModuleSymbol(library, "_Z7ConnectPc"), nullptr);
  EXPECT_EQ(ModuleSymbol(library, "TAV"), nullptr);
  FreeModule(library);
  EXPECT_EQ(LoadModule("NoSuchLibrary", 1), nullptr);
}

} // namespace
} // namespace tav::platform
