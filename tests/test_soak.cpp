// Fault soak: the emulated instrument streams fast on a pty, with noise
// between and right behind its packets, while four callers run commands
// whose replies the emulator drops, delays past the time-out, cuts short,
// sends twice, sends from another sensor or follows with noise, each fault
// planned for one command. Then the port vanishes in the middle of a
// transaction. Every command must end with the result its fault calls for,
// every record streamed must be logged once, the receive pool must hold all
// its buffers, nothing may spin once the port is gone, and disconnecting
// must be prompt.
#include "platform/clock.h"
#include "soak_rig.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "wctav_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace tav::test {
namespace {

using Fault = tavsim::ReplyFault;

constexpr double kRateHz = 2000;
constexpr int kCommandsPerCaller = 40;
constexpr uint32_t kSettleMs = 1000;     // how long the process is watched once the port is gone
constexpr double kIdleCpuShare = 0.15;   // of one processor, while watched
constexpr uint64_t kPromptMs = 500;      // a disconnect takes less

// The faults that cost a time-out, each on one command (odd k of caller 0 is
// its Echo, with the shortest time-out); every other command gets noise
// behind its reply, its reply twice, or nothing. A reply of another kind
// restarts a transaction's wait, so the other late reply can stretch a wait
// to almost twice its time-out: each delay exceeds that.
Fault Scheduled(int caller, int k) {
  struct Planned {
    int caller, k;
    Fault fault;
  };
  static const Planned kTimeouts[] = {
      {0, 3, {Fault::kDrop}},
      {0, 11, {Fault::kDelay, 2500}},
      {0, 19, {Fault::kTruncate}},
      {0, 27, {Fault::kSensor, 0, 0, 0}}, // sensor 0: framed, refused by the transaction
      {0, 34, {Fault::kSensor, 0, 0, 2}}, // sensor 2: skipped by the framing
      {1, 8, {Fault::kTruncate}},
      {2, 14, {Fault::kDelay, 4500}},
      {3, 21, {Fault::kDrop}},
  };
  for (const Planned& p : kTimeouts) {
    if (p.caller == caller && p.k == k) return p.fault;
  }
  if (k % 4 == 1) return {Fault::kNoiseAfter};
  if (k % 6 == 2) return {Fault::kDuplicate};
  return {};
}

// Process CPU time over a wall-clock wait, as a share of one processor.
double CpuShareWhile(uint32_t waitMs) {
  const std::clock_t cpu0 = std::clock();
  const uint64_t t0 = platform::TickMs();
  platform::SleepMs(waitMs);
  const double wall = double(platform::TickMs() - t0) / 1000.0;
  return double(std::clock() - cpu0) / CLOCKS_PER_SEC / wall;
}

TEST(SoakTest, EveryFaultEndsInItsOwnResultAndNoStreamedRecordIsLost) {
  tavsim::Instrument::Options options;
  options.streamRateHz = kRateHz;
  options.recordStream = true;
  tavsim::Instrument sim(options);
  ASSERT_TRUE(sim.Start());
  const tavsim::State state = sim.GetState();
  sim.SetNoise(true);
  sim.SetTrailingNoise(true);
  sim.SetFaultPlan(SoakPlan(Scheduled));

  TempDir dir;
  SurveyRig rig(dir.File("soak"));
  ASSERT_EQ(rig.Connect(sim.PortPath()), 0);
  ASSERT_EQ(rig.com->RunEM(1), 0);

  SoakTally tallies[kSoakCallers];
  std::vector<std::thread> callers;
  for (int t = 0; t < kSoakCallers; ++t) {
    callers.emplace_back([&, t] {
      RunSoakCaller(*rig.com, state, t, Scheduled, [](int k) { return k == kCommandsPerCaller; }, tallies[t]);
    });
  }
  for (auto& c : callers) c.join();
  for (int t = 0; t < kSoakCallers; ++t) {
    EXPECT_EQ(tallies[t].commands, kCommandsPerCaller);
    for (const std::string& wrong : tallies[t].wrong) ADD_FAILURE() << wrong;
  }

  // The stop's reply follows every record on the line: once it is in, every
  // record is framed, and once the pool is full, every one is logged.
  ASSERT_EQ(rig.com->RunEM(0), 0);
  ASSERT_TRUE(rig.PoolFull(5000)) << rig.queues.pool.Count() << " buffers in the pool";
  EXPECT_EQ(rig.queues.replies.Count(), 0);
  const std::vector<uint32_t> sent = sim.StreamedRecords();
  const std::vector<uint32_t> logged = rig.LoggedRecords();
  EXPECT_GT(sent.size(), size_t(kRateHz)); // the soak ran for seconds
  EXPECT_EQ(logged.size(), sent.size());
  const auto differ = std::mismatch(sent.begin(), sent.end(), logged.begin(), logged.end());
  EXPECT_TRUE(differ.first == sent.end() && differ.second == logged.end())
      << "first difference at record " << (differ.first - sent.begin());

  // The port vanishes while a command waits for its reply.
  sim.SetFaultPlan(nullptr);
  sim.DropReplies(1);
  const size_t commands = sim.Commands().size();
  std::atomic<int> echo{99};
  std::thread caller([&] { echo = rig.com->Echo(1); });
  ASSERT_TRUE(sim.WaitForCommands(commands + 1, 2000));
  sim.Stop();
  const double cpu = CpuShareWhile(kSettleMs);
  EXPECT_LT(cpu, kIdleCpuShare);
  caller.join();
  EXPECT_EQ(echo.load(), -1);

  const uint64_t disconnectMs = rig.Disconnect();
  EXPECT_LT(disconnectMs, kPromptMs);
  EXPECT_EQ(rig.queues.pool.Count(), ReceiveQueues::kCapacity);
  std::printf("soak: %zu records logged of %zu streamed, %d commands; port gone: %.1f%% of a processor, "
              "disconnect in %u ms\n",
              logged.size(), sent.size(), kSoakCallers * kCommandsPerCaller, cpu * 100, unsigned(disconnectMs));
}

// The same end through the instrument object, streaming and logging: the
// port vanishes in the middle of a transaction.
TEST(SoakTest, PortVanishingMidTransactionLeavesNothingSpinningAndDisconnectIsPrompt) {
  tavsim::Instrument::Options options;
  options.streamRateHz = kRateHz;
  tavsim::Instrument sim(options);
  ASSERT_TRUE(sim.Start());
  TempDir dir;
  WcTAV32Library lib{TAV_BIN_DIR};
  ASSERT_TRUE(lib.Ok()) << lib.Path() << ": " << WcTAV32Library::Error();
  ITAV* tav = lib.Create();
  ASSERT_NE(tav, nullptr);
  ASSERT_EQ(tav->Connect(sim.PortPath().c_str()), 0);
  ASSERT_EQ(tav->LogOpen(dir.File("vanish").c_str(), nullptr), 0);
  ASSERT_EQ(tav->RunEM(1), 0);
  platform::SleepMs(200);

  sim.DropReplies(-1);
  const size_t commands = sim.Commands().size();
  std::atomic<int> echo{99};
  std::thread caller([&] { echo = tav->Echo(1); });
  ASSERT_TRUE(sim.WaitForCommands(commands + 1, 2000));
  sim.Stop();
  EXPECT_LT(CpuShareWhile(kSettleMs), kIdleCpuShare);
  caller.join();
  EXPECT_EQ(echo.load(), -1);

  const uint64_t start = platform::TickMs();
  EXPECT_EQ(tav->DisConnect(), 0);
  EXPECT_LT(platform::TickMs() - start, kPromptMs);
}

} // namespace
} // namespace tav::test
