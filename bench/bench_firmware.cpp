// Firmware programming end to end: Firware of the library as clients load it,
// against the emulated instrument on a pseudo-terminal, image file to
// rebuilt image.
//
//   BM_Program1MiBUnpaced      the pty as fast as it goes; target under 5 s
//   BM_Program256KiBAt115200   the line paced as a serial cable (10 bits a
//                              byte both ways); target within 1.15 x the wire
//                              time of every PROGD and its ACK (about 28 s)
//
// Run: build/bin/tav_bench_firmware (about 35 s). Each row shows the seconds
// taken, the limit and their ratio; "ok" or "OVER" says whether the target
// was met.
#include "tavsim.h"
#include "wctav_library.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr size_t kBlock = 112;
constexpr size_t kCommandHeader = 16; // PROGD header and block fields
constexpr size_t kAckBytes = 8;

// Seconds the wire needs for every PROGD of an image and its ACK.
double WireSeconds(size_t imageSize, uint32_t baud) {
  size_t bytes = 0;
  for (size_t offset = 0; offset < imageSize; offset += kBlock)
    bytes += kCommandHeader + std::min(kBlock, imageSize - offset) + kAckBytes;
  return double(bytes) * 10 / baud;
}

// Standard output to /dev/null while it lives: the progress lines would only
// cost terminal time.
class Silenced {
public:
  Silenced() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~Silenced() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;

private:
  int saved_ = -1;
};

// Programs an image of size bytes over a line paced at baud (0: unpaced).
// limitFactor: the limit in seconds for an unpaced line, in wire times for a
// paced one.
void Program(benchmark::State& state, size_t size, uint32_t baud, double limitFactor) {
  const std::filesystem::path image =
      std::filesystem::temp_directory_path() / ("tav-bench-" + std::to_string(getpid()) + ".img");
  std::string bytes(size, '\0');
  std::mt19937 random(1);
  for (char& c : bytes) c = char(random());
  bytes.replace(size / 2, 12, "VOVIZ.240101");
  std::ofstream(image, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

  tav::test::WcTAV32Library lib(TAV_BIN_DIR);
  double seconds = 0;
  int result = 0;
  bool rebuilt = true;
  for (auto _ : state) {
    tavsim::Instrument::Options options;
    options.baud = baud;
    tavsim::Instrument sim(options);
    if (!sim.Start()) {
      state.SkipWithError("no pseudo-terminal");
      break;
    }
    ITAV* tav = nullptr;
    {
      Silenced quiet; // the library's banner
      tav = lib.Ok() ? lib.Create() : nullptr;
    }
    if (tav == nullptr || tav->Connect(sim.PortPath().c_str()) != 0) {
      state.SkipWithError("cannot load libWcTAV32.so or connect to the emulator");
      if (tav != nullptr) tav->DisConnect();
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    {
      Silenced quiet;
      result = tav->Firware(image.c_str());
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    tav->DisConnect();
    const tavsim::State s = sim.GetState();
    rebuilt = s.prog.done && std::string(s.prog.image.begin(), s.prog.image.end()) == bytes;
    state.SetIterationTime(seconds);
  }
  std::filesystem::remove(image);

  const double limit = baud == 0 ? limitFactor : WireSeconds(size, baud) * limitFactor;
  state.counters["s"] = seconds;
  state.counters["limit_s"] = limit;
  if (baud != 0) {
    state.counters["wire_s"] = WireSeconds(size, baud);
    state.counters["x_wire"] = seconds / WireSeconds(size, baud);
  }
  state.counters["result"] = result;
  state.SetLabel(result != 0 || !rebuilt ? "FAILED" : seconds <= limit ? "ok" : "OVER");
}

void BM_Program1MiBUnpaced(benchmark::State& state) { Program(state, 1 << 20, 0, 5.0); }
void BM_Program256KiBAt115200(benchmark::State& state) { Program(state, 256 << 10, 115200, 1.15); }

BENCHMARK(BM_Program1MiBUnpaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Program256KiBAt115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
