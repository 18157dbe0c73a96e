// A noisy line end to end: the emulated instrument streams on a pty while
// noise bytes (never a start byte) land between its packets and four threads
// run commands through the command layer. Nothing that arrives intact may be
// lost, duplicated, reordered or handed to the wrong command.
#include "instrument/tavcom.h"

#include "platform/clock.h"
#include "protocol_rig.h"
#include "tavsim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace tav {
namespace {

constexpr uint8_t kTypeNEMD = 0x50;
constexpr uint32_t kRunMs = 1500;

template <class T>
bool Same(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Takes every streaming packet off the data queue, as the data node would,
// and keeps the sequence numbers of the measurement records.
class RecordSink {
public:
  explicit RecordSink(test::ReceiveQueues& queues)
      : queues_(queues), thread_([this] {
          for (;;) {
            const bool last = stop_.load();
            while (uint8_t* buffer = queues_.data.Pop(last ? 0 : 20)) {
              if (buffer[3] == kTypeNEMD) sequence_.push_back(GetU32(buffer + kPayloadOffset + 4));
              queues_.pool.Push(buffer);
            }
            if (last) return;
          }
        }) {}
  ~RecordSink() {
    if (thread_.joinable()) Finish();
  }
  // Stops after the queue is empty; returns the sequence numbers in arrival order.
  std::vector<uint32_t> Finish() {
    stop_ = true;
    thread_.join();
    return sequence_;
  }

private:
  test::ReceiveQueues& queues_;
  std::atomic<bool> stop_{false};
  std::vector<uint32_t> sequence_;
  std::thread thread_;
};

TEST(NoisyLineTest, IntactRecordsArriveOnceInOrderAndCommandsGetTheirOwnAnswers) {
  tavsim::Instrument::Options options;
  options.streamRateHz = 1000;
  tavsim::Instrument sim(options);
  ASSERT_TRUE(sim.Start());
  const tavsim::State initial = sim.GetState();
  sim.SetNoise(true); // a few bytes before packets on an idle line

  test::ReceiveQueues queues;
  RecordSink sink(queues);
  TAVCOM com(&queues.pool, &queues.replies, &queues.data);
  ASSERT_EQ(com.SerialConnect(sim.PortPath().c_str(), 115200), 0);
  ASSERT_EQ(com.RunEM(1), 0);

  std::atomic<bool> stop{false};
  // More noise, right behind whatever the instrument queued last.
  std::thread noise([&] {
    std::mt19937 rng(5);
    uint8_t bytes[8];
    while (!stop) {
      const size_t n = 1 + rng() % sizeof bytes;
      for (size_t i = 0; i < n; ++i) {
        do bytes[i] = uint8_t(rng());
        while (bytes[i] == kStartByte);
      }
      sim.SendRaw(bytes, n);
      platform::SleepMs(1 + rng() % 3);
    }
  });

  // Each caller asks for its own port's baud, whose answer tells the ports
  // apart, and one record of a kind of its own.
  std::atomic<int> commands{0};
  std::vector<std::thread> callers;
  for (uint8_t port = 1; port <= 4; ++port) {
    callers.emplace_back([&, port] {
      const auto expected = initial.bauds.at(port);
      while (!stop) {
        uint32_t baud = 0;
        uint16_t option = 0;
        EXPECT_EQ(com.GetBaud(port, &baud, &option), 0) << "port " << int(port);
        EXPECT_EQ(baud, expected.first) << "port " << int(port);
        EXPECT_EQ(option, expected.second) << "port " << int(port);
        switch (port) {
        case 1: {
          HWPar hw{};
          EXPECT_EQ(com.GetHWPar(&hw), 0);
          EXPECT_TRUE(Same(hw, initial.active.hw));
          break;
        }
        case 2: {
          BasicPar basic{};
          EXPECT_EQ(com.GetBasicPar(&basic), 0);
          EXPECT_TRUE(Same(basic, initial.active.basic));
          break;
        }
        case 3: {
          FreqTable freqs{};
          EXPECT_EQ(com.GetFreqs(TAV_FREQ_RX, &freqs), 0);
          EXPECT_EQ(freqs.count, initial.active.rx.size());
          EXPECT_EQ(freqs.freqs[2], initial.active.rx[2]);
          break;
        }
        default:
          EXPECT_EQ(com.Echo(uint8_t(commands.load())), 0);
          break;
        }
        commands += 2;
      }
    });
  }
  platform::SleepMs(kRunMs);
  stop = true;
  for (auto& c : callers) c.join();
  noise.join();
  EXPECT_GT(commands.load(), 40);

  ASSERT_EQ(com.RunEM(0), 0);
  platform::SleepMs(300); // the line empties
  const auto counters = sim.GetCounters();
  const std::vector<uint32_t> seen = sink.Finish();
  const uint64_t sent = counters.nemd - counters.streamDropped;
  EXPECT_GT(sent, 200u);
  EXPECT_EQ(seen.size(), sent);
  for (size_t i = 1; i < seen.size(); ++i) {
    ASSERT_LT(seen[i - 1], seen[i]) << "record " << i << " repeated or out of order";
  }
  if (counters.streamDropped == 0 && !seen.empty()) {
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), counters.nemd - 1);
  }
  EXPECT_EQ(queues.replies.Count(), 0);
  EXPECT_EQ(queues.pool.Count(), test::ReceiveQueues::kCapacity);
}

} // namespace
} // namespace tav
