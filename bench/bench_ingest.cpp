// Streaming ingest: the emulator sends NEMD records with 20 frequencies over
// a pseudo-terminal; the library frames them on its receive thread, decodes
// them in SNODE and writes them to a survey log.
//
// Argument: the emulator's record rate, 0 for as fast as the line takes them.
// Reports records per second through the whole path, records lost (gaps in
// the sequence numbers of the log), process CPU time per record and heap
// allocations per record in steady state (every operator new of the
// process is counted, the library's included).
//
// When a burst outruns the data node and the logger, the receive thread
// waits briefly for one of the 70 receive buffers to come back instead of
// dropping the packet, so "lost" should read 0 at any rate. Paced, the
// emulator itself skips records while the line is behind ("skipped"); those
// never reach the line. A serial line at 115200 baud carries at most about
// 60 such records per second.
#include "WcTAV32.h"
#include "tavsim.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>

namespace {

std::atomic<uint64_t> gAllocations{0};

void* Allocate(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size != 0 ? size : 1);
}

} // namespace

// Out of line, so that the compiler never pairs an inlined free with new.
#define TAV_REPLACEMENT __attribute__((noinline))
TAV_REPLACEMENT void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
TAV_REPLACEMENT void* operator new[](size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
TAV_REPLACEMENT void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
TAV_REPLACEMENT void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
TAV_REPLACEMENT void operator delete(void* p) noexcept { std::free(p); }
TAV_REPLACEMENT void operator delete[](void* p) noexcept { std::free(p); }
TAV_REPLACEMENT void operator delete(void* p, size_t) noexcept { std::free(p); }
TAV_REPLACEMENT void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kFreqs = 20;
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kWindow = std::chrono::seconds(5);

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::string BinDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path().string();
}

// The emulator in a child process, so that the parent's CPU time is the
// library's alone. A real instrument brings its own processor; here the
// emulator shares the machine's, so when unthrottled it runs at the lowest
// priority: it takes the processor time that the library leaves.
class EmulatorProcess {
public:
  struct Totals {
    uint64_t records = 0; // NEMD records made
    uint64_t skipped = 0; // made but not sent: the line was behind (paced mode)
  };

  explicit EmulatorProcess(double rateHz) {
    int toParent[2], toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(toParent[0]);
      close(toChild[1]);
      if (rateHz == 0) setpriority(PRIO_PROCESS, 0, 19);
      tavsim::Instrument::Options options;
      options.streamRateHz = rateHz;
      options.streamFreqs = kFreqs;
      tavsim::Instrument sim(options);
      const bool ok = sim.Start();
      const std::string path = ok ? sim.PortPath() + "\n" : "\n";
      if (write(toParent[1], path.data(), path.size()) < 0) _exit(1);
      char c;
      while (read(toChild[0], &c, 1) > 0) {
      }
      const tavsim::Instrument::Counters counters = sim.GetCounters();
      sim.Stop();
      const std::string totals = std::to_string(counters.nemd) + " " + std::to_string(counters.streamDropped) + "\n";
      if (write(toParent[1], totals.data(), totals.size()) < 0) _exit(1);
      _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    stop_ = toChild[1];
    fromChild_ = toParent[0];
    path_ = ReadLine();
  }
  ~EmulatorProcess() { Finish(); }

  const std::string& PortPath() const { return path_; }

  // Stops the emulator and returns what it made.
  Totals Finish() {
    Totals totals;
    if (stop_ >= 0) {
      close(stop_);
      stop_ = -1;
      std::sscanf(ReadLine().c_str(), "%lu %lu", &totals.records, &totals.skipped);
    }
    if (fromChild_ >= 0) close(fromChild_);
    fromChild_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return totals;
  }

private:
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  int fromChild_ = -1;
  std::string path_;
};

struct LogScan {
  uint64_t lines = 0;
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t gaps = 0; // records missing between consecutive lines
};

// Measurement lines begin "\n ID,Seq,"; sequence numbers must follow on.
LogScan ScanLog(const std::string& path) {
  LogScan scan;
  std::ifstream in(path);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    unsigned id = 0, seq = 0;
    if (std::sscanf(line.c_str(), "%u,%u,", &id, &seq) != 2) continue;
    if (any && seq != scan.last + 1) scan.gaps += seq > scan.last ? seq - scan.last - 1 : 1;
    if (!any) scan.first = seq;
    scan.last = seq;
    any = true;
    ++scan.lines;
  }
  return scan;
}

void BM_Ingest(benchmark::State& state) {
  void* lib = dlopen((BinDir() + "/libWcTAV32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    state.SkipWithError("libWcTAV32.so not found next to the benchmark");
    return;
  }
  auto create = reinterpret_cast<ITAV* (*)()>(dlsym(lib, "createTAVObject"));
  EmulatorProcess emulator(double(state.range(0)));
  ITAV* tav = create != nullptr ? create() : nullptr;
  if (tav == nullptr || emulator.PortPath().empty() || tav->Connect(emulator.PortPath().c_str()) != 0) {
    state.SkipWithError("cannot connect to the emulator");
    if (tav != nullptr) tav->DisConnect();
    dlclose(lib);
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tav-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string base = (dir / "ingest").string();
  LogOptions options{kFreqs, 30, {}};
  for (int i = 0; i < kFreqs; ++i) options.freqs[i] = uint16_t(33 + 66 * i);
  tav->LogOpen(base.c_str(), &options);

  uint64_t decoded = 0;
  auto collect = [&] {
    float sum, ip[TAV_MAX_FREQS], qd[TAV_MAX_FREQS];
    uint32_t time;
    uint16_t count, a, b, received = 0;
    if (tav->GetSigIPQValues(&sum, ip, qd, &time, &count, &a, &b, &received) == 0) decoded += received;
  };

  for (auto _ : state) {
    tav->RunEM(1);
    std::this_thread::sleep_for(kWarmUp);
    collect();
    decoded = 0;
    const uint64_t allocations0 = gAllocations.load();
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < kWindow) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      collect();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const uint64_t allocations = gAllocations.load() - allocations0;
    tav->RunEM(0);

    state.counters["records_per_s"] = double(decoded) / seconds;
    state.counters["cpu_us_per_record"] = decoded ? cpu * 1e6 / double(decoded) : 0;
    state.counters["allocs_per_record"] = decoded ? double(allocations) / double(decoded) : 0;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tav->LogClose();
  tav->DisConnect();
  const EmulatorProcess::Totals sent = emulator.Finish();
  const LogScan scan = ScanLog(base + "_em.csv");
  // Every record sent must be in the log; the sequence gaps beyond those are
  // the emulator's own skips.
  state.counters["logged"] = double(scan.lines);
  state.counters["lost"] = double(sent.records - sent.skipped) - double(scan.lines);
  state.counters["skipped"] = double(sent.skipped);
  if (scan.gaps != sent.skipped + (sent.records - sent.skipped - scan.lines))
    state.counters["unexplained_gaps"] = double(scan.gaps);
  std::filesystem::remove_all(dir);
  dlclose(lib);
}

BENCHMARK(BM_Ingest)->ArgName("rate")->Arg(0)->Arg(25000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
