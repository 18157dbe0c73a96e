// Command round trip over a real pseudo-terminal: Transact -> transmit
// thread -> line -> answering peer -> line -> receive thread -> framing ->
// reply queue -> Transact. Reports the median and the 99th percentile.
#include "peer.h"
#include "protocol_rig.h"
#include "pty.h"
#include "transport/serial_node.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace tav;
using namespace tav::test;

// A reply expecting the size 8 and code 0x02 that the peer's canned packet below is also built
// from.
class ACKLIKE : public RESPONSE {
public:
  ACKLIKE() : RESPONSE(8, 0x02) {}
};

// Times Transact end to end while the peer answers on the master side of the same pseudo-terminal.
void BM_RoundTrip(benchmark::State& state) {
  Pty pty;
  ReceiveQueues queues;
  SERIAL node;
  if (!pty.Ok() || node.Open(pty.SlavePath().c_str()) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // The queues are linked before the threads start, so no reply arrives unrouted.
  queues.LinkTo(node);
  node.StartTx();
  node.StartRx();
  const std::vector<uint8_t> ack = MakePacket(8, 0x01, 0x02);
  // Every command gets the same canned packet, whatever it contains.
  AnsweringPeer peer(pty, [&](const uint8_t*, uint8_t* out) {
    std::memcpy(out, ack.data(), ack.size());
    return ack.size();
  });

  COMMAND command(8, 0x01);
  ACKLIKE reply;
  std::vector<double> samplesUs;
  // Reserved up front so the timed loop does not allocate.
  samplesUs.reserve(size_t(state.max_iterations));
  int failures = 0;
  // Untimed round trips before the measured ones.
  for (int i = 0; i < 50; ++i) { // warm up
    uint16_t count = 1;
    node.Transact(1, command, reply, count, 2000);
  }
  for (auto _ : state) {
    uint16_t count = 1;
    const auto t0 = std::chrono::steady_clock::now();
    const int r = node.Transact(1, command, reply, count, 2000);
    const auto t1 = std::chrono::steady_clock::now();
    // Failed round trips are still sampled and also counted.
    if (r != 0) ++failures;
    samplesUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(samplesUs.begin(), samplesUs.end());
  // Index q × n, clamped to the last sample: of 5000 samples, 0.5 takes index 2500 and 0.99 takes
  // 4950.
  const auto at = [&](double q) { return samplesUs[std::min(samplesUs.size() - 1, size_t(q * samplesUs.size()))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = samplesUs.back();
  state.counters["failures"] = failures;
}

BENCHMARK(BM_RoundTrip)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
