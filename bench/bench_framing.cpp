// Framing throughput: a recorded stream of replies, streaming records and
// line noise, fed in random-sized batches as the receive thread would.
#include "protocol_rig.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using tav::test::FramingRig;
using tav::test::MakePacket;

struct Recording {
  std::vector<uint8_t> bytes;
  std::vector<size_t> batches; // sizes, summing to bytes.size()
};

// About 1 MiB: mostly streaming records of every length, some short replies,
// and now and then a burst of random noise right behind a packet.
Recording Record(size_t maxBatch, bool noise) {
  std::mt19937 rng(7);
  Recording r;
  while (r.bytes.size() < (1u << 20)) {
    std::vector<uint8_t> p;
    if (rng() % 5 == 0) {
      p = MakePacket(uint8_t(8 * (1 + rng() % 4)), 0x01, 0x02, 0, uint8_t(rng()));
    } else {
      p = MakePacket(uint8_t(8 * (2 + rng() % 30)), 0x81, rng() % 8 == 0 ? 0x22 : 0x50, 0, uint8_t(rng()));
    }
    r.bytes.insert(r.bytes.end(), p.begin(), p.end());
    if (noise && rng() % 50 == 0) {
      for (unsigned i = 1 + rng() % 40; i > 0; --i) r.bytes.push_back(uint8_t(rng()));
    }
  }
  for (size_t at = 0; at < r.bytes.size();) {
    const size_t n = std::min(r.bytes.size() - at, 1 + rng() % maxBatch);
    r.batches.push_back(n);
    at += n;
  }
  return r;
}

void BM_Framing(benchmark::State& state) {
  const Recording rec = Record(size_t(state.range(0)), state.range(1) != 0);
  FramingRig rig;
  rig.SetTransactionActive(true);
  size_t packets = 0;
  for (auto _ : state) {
    const uint8_t* p = rec.bytes.data();
    for (const size_t n : rec.batches) {
      rig.Feed(p, n);
      p += n;
      packets += rig.Collect([](tav::FFQ&, const uint8_t* packet) { benchmark::DoNotOptimize(packet[1]); });
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rec.bytes.size()));
  state.counters["packets"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
}

// Arguments: largest batch, noise on/off.
BENCHMARK(BM_Framing)->ArgNames({"maxbatch", "noise"})->Args({4096, 1})->Args({256, 1})->Args({4096, 0});

} // namespace

BENCHMARK_MAIN();
