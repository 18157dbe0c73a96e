// What libWcTAV32.so exports, and the flat API on the current object.
#include "platform/clock.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "wctav_library.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace tav {
namespace {

using test::ReadBytes;
using test::WcTAV32Library;

// Names of the defined global symbols in the dynamic symbol table of an
// ELF64 shared object.
std::set<std::string> ExportedSymbols(const std::string& path) {
  // The whole shared object is read into memory, and every offset below is taken from its headers
  // relative to this buffer.
  const std::string image = ReadBytes(path);
  std::set<std::string> names;
  // A file shorter than an ELF header yields an empty set, so the set comparison in the test fails
  // instead of reading past the buffer.
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* base = reinterpret_cast<const uint8_t*>(image.data());
  Elf64_Ehdr eh;
  std::memcpy(&eh, base, sizeof eh);
  // Only 64-bit ELF images are parsed; a wrong magic or a 32-bit class also gives an empty set.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // Section header i lies at e_shoff + i * e_shentsize; memcpy copies it out so that no unaligned
  // pointer into the byte buffer is dereferenced.
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, base + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  // Every section is scanned, but only dynamic symbol tables contribute names; the static symbol
  // table is ignored.
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    // A dynamic symbol table's sh_link is the index of the string table that holds its symbol
    // names.
    const Elf64_Shdr strings = section(sh.sh_link);
    // Entry 0 of a symbol table is the reserved null symbol, so k starts at 1; with 24-byte
    // Elf64_Sym entries, an sh_size of 240 gives entries 1 to 9.
    for (size_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, base + sh.sh_offset + k * sizeof sym, sizeof sym);
      const unsigned binding = ELF64_ST_BIND(sym.st_info);
      // Undefined symbols are imports from other libraries, and local ones are not visible to
      // dlsym, so only defined global or weak symbols count as exported.
      if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      // st_name is an offset into the string table where a NUL-terminated name starts; the set
      // drops any name that appears twice.
      names.insert(reinterpret_cast<const char*>(base + strings.sh_offset + sym.st_name));
    }
  }
  return names;
}

// The exact set the library must export, as mangled or plain names; the test fails on any extra
// symbol as well as on any missing one.
const std::set<std::string> kInterface = {
    // ITAV: constructors, copy assignment, destructors, type information, vtable.
    "_ZN4ITAVC1Ev", "_ZN4ITAVC2Ev", "_ZN4ITAVC1ERKS_", "_ZN4ITAVC2ERKS_", "_ZN4ITAVaSERKS_", "_ZN4ITAVD0Ev",
    "_ZN4ITAVD1Ev", "_ZN4ITAVD2Ev", "_ZTI4ITAV", "_ZTS4ITAV", "_ZTV4ITAV",
    // Factory.
    "createTAVObject", "destroyTAVObject",
    // Flat functions with plain names.
    "IsConnected", "GetLibVersion", "Connect", "DisConnect", "GetFWVersion", "GPSPort", "SetGPSBaud", "RunEM",
    "PowerOff", "GetCurrents", "GetFreqs", "SetFreqs", "GetSigIPQValues", "GetIQEMD", "GetPOSD", "LogUSB",
    "LogOpen", "LogClose", "LogPaused", "LogMark", "CfgSaveDef", "CfgSaveAlt", "CfgRecallAlt", "CfgRecallDef",
    "CfgRecallFact", "SaveCfgToFile", "LoadCfgFromFile", "SetDiagnosticsHandler", "GetLogWriteErrors",
    "MeasurementQueueOpen", "MeasurementQueueRead", "MeasurementQueueClose",
    // Flat functions with decorated names: Connect(char*), Firware(const char*),
    // GetGPSGGA(GPSGGA*, unsigned*).
    "_Z7ConnectPc", "_Z7FirwarePKc", "_Z9GetGPSGGAP6GPSGGAPj"};

class ExportsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Ok()) << lib.Path() << ": " << WcTAV32Library::Error();
    // The flat calls act on a current object that survives between tests, so each test first
    // clears it with a null destroy.
    destroy(nullptr); // no current object
  }

  // lib is declared before the function pointers because members are initialised in declaration
  // order, and every lookup below needs the library already loaded.
  WcTAV32Library lib{TAV_BIN_DIR};
  // The flat API, looked up by name.
  std::function<void(ITAV*)> destroy = lib.Function<void(ITAV*)>("destroyTAVObject");
  bool (*isConnected)() = lib.Function<bool()>("IsConnected");
  const char* (*getLibVersion)() = lib.Function<const char*()>("GetLibVersion");
  int (*connectNumber)(int) = lib.Function<int(int)>("Connect");
  // Overloads of Connect, and the other C++-linkage functions, can only be found by their
  // decorated names.
  int (*connectName)(char*) = lib.Function<int(char*)>("_Z7ConnectPc");
  int (*disConnect)() = lib.Function<int()>("DisConnect");
  int (*getFWVersion)(FWVersion*) = lib.Function<int(FWVersion*)>("GetFWVersion");
  int (*firware)(const char*) = lib.Function<int(const char*)>("_Z7FirwarePKc");
  int (*gpsPort)(int) = lib.Function<int(int)>("GPSPort");
  int (*setGPSBaud)(int) = lib.Function<int(int)>("SetGPSBaud");
  int (*runEM)(int) = lib.Function<int(int)>("RunEM");
  int (*powerOff)() = lib.Function<int()>("PowerOff");
  int (*getCurrents)(CurrentsTable*) = lib.Function<int(CurrentsTable*)>("GetCurrents");
  int (*getFreqs)(int, FreqTable*) = lib.Function<int(int, FreqTable*)>("GetFreqs");
  int (*setFreqs)(int, FreqTable*) = lib.Function<int(int, FreqTable*)>("SetFreqs");
  int (*getSigIPQValues)(float*, float*, float*, uint32_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*) =
      lib.Function<int(float*, float*, float*, uint32_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*)>(
          "GetSigIPQValues");
  int (*getIQEMD)(IQEMD*, uint32_t*) = lib.Function<int(IQEMD*, uint32_t*)>("GetIQEMD");
  int (*getPOSD)(POSD*, uint32_t*) = lib.Function<int(POSD*, uint32_t*)>("GetPOSD");
  int (*getGPSGGA)(GPSGGA*, unsigned*) = lib.Function<int(GPSGGA*, unsigned*)>("_Z9GetGPSGGAP6GPSGGAPj");
  int (*logUSB)(int) = lib.Function<int(int)>("LogUSB");
  int (*logOpen)(char*, LogOptions*) = lib.Function<int(char*, LogOptions*)>("LogOpen");
  int (*logClose)() = lib.Function<int()>("LogClose");
  int (*logPaused)() = lib.Function<int()>("LogPaused");
  int (*logMark)() = lib.Function<int()>("LogMark");
  int (*cfgSaveDef)() = lib.Function<int()>("CfgSaveDef");
  int (*cfgSaveAlt)() = lib.Function<int()>("CfgSaveAlt");
  int (*cfgRecallAlt)() = lib.Function<int()>("CfgRecallAlt");
  int (*cfgRecallDef)() = lib.Function<int()>("CfgRecallDef");
  int (*cfgRecallFact)() = lib.Function<int()>("CfgRecallFact");
  int (*saveCfgToFile)(const char*) = lib.Function<int(const char*)>("SaveCfgToFile");
  int (*loadCfgFromFile)(const char*) = lib.Function<int(const char*)>("LoadCfgFromFile");

  // Anything the library prints while creating an object is captured and thrown away, which keeps
  // the test output quiet.
  ITAV* Create() {
    testing::internal::CaptureStdout();
    ITAV* object = lib.Create();
    testing::internal::GetCapturedStdout();
    return object;
  }
};

TEST_F(ExportsTest, DynamicSymbolsAreExactlyTheInterface) {
  EXPECT_EQ(ExportedSymbols(lib.Path()), kInterface);
  // Besides matching the symbol table, each interface name must also resolve at run time through
  // the loaded library.
  for (const std::string& name : kInterface) EXPECT_NE(lib.Symbol(name.c_str()), nullptr) << name;
  // Internals stay inside.
  EXPECT_EQ(lib.Symbol("_ZN3tav6TAVCOM7PowerOffEv"), nullptr);
  EXPECT_EQ(lib.Symbol("_ZTVN3tav3TAVE"), nullptr);
}

TEST_F(ExportsTest, EveryFlatCallWithoutAnObject) {
  // Connect(char*) takes a non-const pointer, so the name is a writable array, not a string
  // literal.
  char name[] = "/dev/null";
  FWVersion fw[1];
  CurrentsTable currents{};
  FreqTable freqs{};
  IQEMD iq{};
  POSD pos{};
  GPSGGA gga{};
  uint32_t time = 0;
  unsigned utime = 0;
  // A braced list evaluates its elements left to right, so the calls run in the order listed.
  const std::pair<const char*, int> results[] = {
      {"Connect(int)", connectNumber(1)},
      {"Connect(char*)", connectName(name)},
      {"GetFWVersion", getFWVersion(fw)},
      {"Firware", firware(name)},
      {"GPSPort", gpsPort(1)},
      {"SetGPSBaud", setGPSBaud(9600)},
      {"RunEM", runEM(1)},
      {"PowerOff", powerOff()},
      {"GetCurrents", getCurrents(&currents)},
      {"GetFreqs", getFreqs(2, &freqs)},
      {"SetFreqs", setFreqs(2, &freqs)},
      {"GetSigIPQValues", getSigIPQValues(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)},
      {"GetIQEMD", getIQEMD(&iq, &time)},
      {"GetPOSD", getPOSD(&pos, &time)},
      {"GetGPSGGA", getGPSGGA(&gga, &utime)},
      {"LogUSB", logUSB(1)},
      {"LogOpen", logOpen(name, nullptr)},
      {"LogClose", logClose()},
      {"LogPaused", logPaused()},
      {"LogMark", logMark()},
      {"CfgSaveDef", cfgSaveDef()},
      {"CfgSaveAlt", cfgSaveAlt()},
      {"CfgRecallAlt", cfgRecallAlt()},
      {"CfgRecallDef", cfgRecallDef()},
      {"CfgRecallFact", cfgRecallFact()},
      {"SaveCfgToFile", saveCfgToFile(name)},
      {"LoadCfgFromFile", loadCfgFromFile(name)},
  };
  for (const auto& [call, result] : results) EXPECT_EQ(result, -1) << call;
  EXPECT_FALSE(isConnected());
  EXPECT_EQ(getLibVersion(), nullptr);
  // Disconnecting with nothing current counts as success (0), unlike every other call in the list.
  EXPECT_EQ(disConnect(), 0);
}

// Once an object exists, the flat calls check their pointers: a null record pointer gives -1, a
// null time pointer gives 2, and a call with no data gives 1 and zeroes count.
TEST_F(ExportsTest, ArgumentChecksBeforeConnect) {
  ITAV* object = Create();
  ASSERT_NE(object, nullptr);
  EXPECT_STREQ(getLibVersion(), object->GetLibVersion());
  EXPECT_EQ(getFreqs(2, nullptr), -1);
  EXPECT_EQ(getCurrents(nullptr), -1);
  IQEMD iq{};
  iq.count = 5;
  uint32_t time = 0;
  EXPECT_EQ(getIQEMD(nullptr, &time), -1);
  EXPECT_EQ(getIQEMD(&iq, nullptr), 2);
  EXPECT_EQ(getIQEMD(&iq, &time), 1); // no data node yet
  EXPECT_EQ(iq.count, 0);
  POSD pos{};
  EXPECT_EQ(getPOSD(nullptr, &time), -1);
  EXPECT_EQ(getPOSD(&pos, nullptr), 2);
  EXPECT_EQ(getPOSD(&pos, &time), 1);
  // PowerOff gives 1 when there is an object but no connection; after DisConnect there is no
  // current object, so it gives -1.
  EXPECT_EQ(powerOff(), 1); // an object, but no connection
  EXPECT_EQ(disConnect(), 0);
  EXPECT_FALSE(isConnected());
  EXPECT_EQ(powerOff(), -1);
}

// The simulator streams at 50 Hz with 4 frequencies; the test connects through its port and starts
// measuring.
TEST_F(ExportsTest, LiveRecordsAndTheSharedPositionFlag) {
  tavsim::Instrument::Options options;
  options.streamRateHz = 50;
  options.streamFreqs = 4;
  tavsim::Instrument sim(options);
  ASSERT_TRUE(sim.Start());
  ITAV* object = Create();
  ASSERT_NE(object, nullptr);
  std::string port = sim.PortPath();
  ASSERT_EQ(connectName(port.data()), 0);
  EXPECT_TRUE(isConnected());

  IQEMD iq{};
  uint32_t time = 0;
  // 21 is the result the polling loop below waits to leave.
  EXPECT_EQ(getIQEMD(&iq, &time), 21);
  ASSERT_EQ(runEM(1), 0);
  // Each record is polled until it returns 0, at most for 15 seconds; once a call has returned 0
  // it is not called again, so the record it filled stays unchanged.
  const uint64_t deadline = platform::TickMs() + 15000;
  int iqResult = 21, ggaResult = 21;
  GPSGGA gga{};
  unsigned ggaTime = 0;
  while ((iqResult != 0 || ggaResult != 0) && platform::TickMs() < deadline) {
    if (iqResult != 0) iqResult = getIQEMD(&iq, &time);
    if (ggaResult != 0) ggaResult = getGPSGGA(&gga, &ggaTime);
    platform::SleepMs(2);
  }
  ASSERT_EQ(iqResult, 0);
  ASSERT_EQ(ggaResult, 0);
  // The fix GetGPSGGA just took is not new for GetPOSD.
  POSD pos{};
  // Having GetGPSGGA take the fix clears the shared flag that GetPOSD also reads.
  EXPECT_EQ(getPOSD(&pos, &time), 21);
  // count matches streamFreqs (4).
  EXPECT_EQ(iq.count, 4);
  EXPECT_GE(iq.received, 1);
  EXPECT_EQ(ggaTime, gga.time);
  EXPECT_LT(gga.f4, 24); // hours
  EXPECT_EQ(runEM(0), 0);

  EXPECT_EQ(disConnect(), 0);
  EXPECT_FALSE(isConnected());
  EXPECT_EQ(powerOff(), -1);
}

// DisConnect through the interface pointer ends the current object just as the flat DisConnect
// does.
TEST_F(ExportsTest, AnObjectEndedThroughItsInterfaceIsNoLongerCurrent) {
  ITAV* object = Create();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->DisConnect(), 0);
  EXPECT_FALSE(isConnected());
  EXPECT_EQ(powerOff(), -1);
  EXPECT_EQ(getLibVersion(), nullptr);
}

// Each Create makes the new object current; the earlier object remains usable through its own
// pointer.
TEST_F(ExportsTest, SecondObjectBecomesCurrent) {
  ITAV* first = Create();
  ITAV* second = Create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(logMark(), -1);    // the current object has no logger yet
  EXPECT_EQ(first->Reserved(0, 0, 0), 0); // the first stays valid
  destroy(first);
  // Destroying the first object clears the current one even though the second is still alive; the
  // second still answers through its interface.
  EXPECT_EQ(getLibVersion(), nullptr); // destroying any object clears the current one
  EXPECT_EQ(second->Echo(1), 1);
  destroy(second);
}

} // namespace
} // namespace tav
