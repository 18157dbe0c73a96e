// The fault soak as a measurement: the emulator streams on a pty with noise
// between and right behind its packets, four callers run commands through
// the command layer, and the replies come with noise behind them or twice
// (the faults that cost no time-out), while the survey node frames, decodes
// and logs everything.
//
// Argument: the emulator's record rate, 0 for as fast as the line takes them.
// Reports records logged per second, commands per second, records lost
// (streamed intact but not logged, or logged out of order) and commands
// with another result than their fault calls for. Limits: lost 0, wrong 0;
// a run over a limit ends with an error.
//
//   build/bin/tav_bench_soak
#include "soak_rig.h"
#include "tavsim.h"
#include "temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using tav::test::SoakTally;
using tav::test::SurveyRig;
using Fault = tavsim::ReplyFault;

constexpr auto kWindow = std::chrono::seconds(5);

Fault Harmless(int, int k) {
  if (k % 4 == 1) return {Fault::kNoiseAfter};
  if (k % 6 == 2) return {Fault::kDuplicate};
  return {};
}

void BM_Soak(benchmark::State& state) {
  tavsim::Instrument::Options options;
  options.streamRateHz = double(state.range(0));
  options.recordStream = true;
  tavsim::Instrument sim(options);
  tav::test::TempDir dir;
  SurveyRig rig(dir.File("soak"));
  if (!sim.Start() || rig.Connect(sim.PortPath()) != 0) {
    state.SkipWithError("cannot connect to the emulator");
    return;
  }
  const tavsim::State expected = sim.GetState();
  sim.SetNoise(true);
  sim.SetTrailingNoise(true);
  sim.SetFaultPlan(tav::test::SoakPlan(Harmless));

  double seconds = 0;
  SoakTally tallies[tav::test::kSoakCallers];
  for (auto _ : state) {
    rig.com->RunEM(1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    const auto t0 = std::chrono::steady_clock::now();
    for (int t = 0; t < tav::test::kSoakCallers; ++t) {
      callers.emplace_back([&, t] {
        tav::test::RunSoakCaller(*rig.com, expected, t, Harmless, [&](int) { return stop.load(); }, tallies[t]);
      });
    }
    std::this_thread::sleep_for(kWindow);
    stop = true;
    for (auto& c : callers) c.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rig.com->RunEM(0);
  }
  rig.PoolFull(5000);
  rig.Disconnect();

  const std::vector<uint32_t> sent = sim.StreamedRecords();
  const std::vector<uint32_t> logged = rig.LoggedRecords();
  // Intact records missing from the log, or logged out of their order.
  const auto agree = std::mismatch(sent.begin(), sent.end(), logged.begin(), logged.end());
  const size_t lost = sent.size() - size_t(agree.first - sent.begin());
  uint64_t commands = 0;
  uint64_t wrong = 0;
  for (const SoakTally& t : tallies) {
    commands += uint64_t(t.commands);
    wrong += t.wrong.size();
  }
  state.counters["records_per_s"] = double(logged.size()) / seconds;
  state.counters["commands_per_s"] = double(commands) / seconds;
  state.counters["lost"] = double(lost);
  state.counters["wrong"] = double(wrong);
  state.SetLabel("limits: lost 0, wrong 0");
  if (lost != 0 || wrong != 0) state.SkipWithError("records lost or commands with a wrong result");
}

BENCHMARK(BM_Soak)->Arg(2000)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
