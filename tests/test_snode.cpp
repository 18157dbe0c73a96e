// Sensor data node: decoding into the latest records, new flags and received
// counters, the median filter and the time-series ring.
#include "platform/clock.h"
#include "protocol/snode.h"
#include "stream_packet.h"
#include "transport/ffq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace tav {
namespace {

using test::MakeNEMD;
using test::StreamPacket;

// The node between its data queue ("qC3") and the logging queue ("qC4"),
// with a pool of buffers to feed it from.
class NodeRig {
public:
  static constexpr uint16_t kBuffers = 70;

  NodeRig() : block_(std::make_unique<uint8_t[]>(size_t(kBuffers) * kPacketBufferSize)) {
    pool.Init(kBuffers);
    in.Init(kBuffers);
    out.Init(kBuffers);
    for (uint16_t i = 0; i < kBuffers; ++i) pool.Push(block_.get() + size_t(i) * kPacketBufferSize);
    node.Link(&in, &out);
    EXPECT_EQ(node.Start(), 0);
  }
  ~NodeRig() { node.Stop(); }

  // Queues one packet and waits until the node has passed it on; the buffer
  // goes back to the pool.
  void Feed(const StreamPacket& p) {
    uint8_t* buffer = pool.Pop(0);
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer, p.bytes, kPacketBufferSize);
    in.Push(buffer);
    uint8_t* passed = nullptr;
    const uint64_t deadline = platform::TickMs() + 10000;
    while (passed == nullptr && platform::TickMs() < deadline) passed = out.Pop(100);
    ASSERT_EQ(passed, buffer) << "the node did not pass the buffer on";
    pool.Push(passed);
  }

  void FeedMeanQ(float mean, uint32_t time = 0) {
    const float ip[1] = {0};
    const float qd[1] = {mean};
    Feed(MakeNEMD(time, time, 1, ip, qd));
  }

  FFQ pool{"pool"};
  FFQ in{"qC3"};
  FFQ out{"qC4"};
  SNODE node;

private:
  std::unique_ptr<uint8_t[]> block_;
};

TEST(MeanMedian, FirstValuesAndEvenCounts) {
  MeanMedian m;
  EXPECT_EQ(m.Add(1), 1); // one value: itself
  EXPECT_EQ(m.Add(2), 1); // two: the smaller middle value
  EXPECT_EQ(m.Add(3), 2);
  EXPECT_EQ(m.Add(-4), 1);
  EXPECT_EQ(m.LastMedian(), 1);
}

TEST(MeanMedian, The242ndValueReplacesTheFirst) {
  MeanMedian m;
  // 121 tens then 120 zeros: the 121st largest is 10.
  for (int i = 0; i < 121; ++i) m.Add(10);
  for (int i = 0; i < 120; ++i) m.Add(0);
  EXPECT_EQ(m.Count(), MeanMedian::kWindow);
  EXPECT_EQ(m.LastMedian(), 10);
  // A zero replacing the oldest ten tips the window to 120 tens, 121 zeros.
  EXPECT_EQ(m.Add(0), 0);
  EXPECT_EQ(m.Count(), MeanMedian::kWindow);
  // The next 120 replace the remaining old tens with tens: zeros still win.
  for (int i = 0; i < 120; ++i) m.Add(10);
  EXPECT_EQ(m.LastMedian(), 0);
  // The next one replaces the oldest zero: 121 tens.
  EXPECT_EQ(m.Add(10), 10);
}

// The window as a literal partial selection sort keeps it: after each
// insertion, positions 0 .. n / 2 receive the largest values in descending
// order; the median is the value at n / 2.
class SelectionSortMedian {
public:
  float Add(float value) {
    if (values_.size() < MeanMedian::kWindow) {
      values_.push_back(value);
      orders_.push_back(inserted_++);
    } else {
      const uint32_t oldest = inserted_ - MeanMedian::kWindow;
      for (size_t k = 0; k < values_.size(); ++k) {
        if (orders_[k] == oldest) {
          values_[k] = value;
          orders_[k] = inserted_++;
          break;
        }
      }
    }
    const size_t n = values_.size();
    for (size_t i = 0; i <= n / 2; ++i) {
      size_t best = i;
      for (size_t j = i + 1; j < n; ++j) {
        if (values_[j] > values_[best]) best = j;
      }
      std::swap(values_[i], values_[best]);
      std::swap(orders_[i], orders_[best]);
    }
    return values_[n / 2];
  }

private:
  std::vector<float> values_;
  std::vector<uint32_t> orders_;
  uint32_t inserted_ = 0;
};

TEST(MeanMedian, SameMediansAsTheSelectionSortOfTheWindow) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> few(0, 9); // many ties
  std::normal_distribution<float> drift(0.0f, 1.0f);
  MeanMedian median;
  SelectionSortMedian reference;
  float level = 0;
  for (int i = 0; i < 2000; ++i) {
    level += drift(random);
    const float value = i % 3 == 0 ? float(few(random)) : level;
    ASSERT_EQ(median.Add(value), reference.Add(value)) << "value " << i;
  }
}

TEST(SNODE, TimeSeriesValuesFromMeansOneTwoThree) {
  NodeRig rig;
  TSValue v;
  EXPECT_FALSE(rig.node.Take(v));
  const float expected[] = {0, 1, 1};
  for (int i = 0; i < 3; ++i) {
    rig.FeedMeanQ(float(i + 1), uint32_t(100 + i));
    ASSERT_TRUE(rig.node.Take(v));
    EXPECT_EQ(v.value, expected[i]);
    EXPECT_EQ(v.time, uint32_t(100 + i));
  }
  EXPECT_FALSE(rig.node.Take(v));
}

TEST(SNODE, MeanIsOverTheQuadratureMembers) {
  NodeRig rig;
  const float ip[3] = {100, 200, 300};
  const float qd[3] = {1, 2, 6};
  rig.Feed(MakeNEMD(0, 0, 3, ip, qd)); // mean 3: value 0
  rig.Feed(MakeNEMD(0, 0, 0, ip, qd)); // no pairs: mean 0, median of {3, 0} is 0
  rig.FeedMeanQ(6);                    // median of {3, 0, 6} is 3
  float values[SNODE::kRingCapacity];
  uint16_t count = 0;
  rig.node.TakeTSHistory(values, nullptr, &count, nullptr, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(values[2], 3);
}

TEST(SNODE, RingAfter130SamplesHoldsTheLast120OldestFirst) {
  NodeRig rig;
  for (uint32_t i = 0; i < 130; ++i) rig.FeedMeanQ(float(i), 1000 + i);
  float values[SNODE::kRingCapacity];
  uint32_t times[SNODE::kRingCapacity];
  uint16_t count = 0, enabled = 0;
  uint32_t lost = 0;
  rig.node.TakeTSHistory(values, times, &count, &enabled, &lost);
  ASSERT_EQ(count, 120);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(lost, 10u);
  for (uint32_t k = 0; k < 120; ++k) EXPECT_EQ(times[k], 1010 + k) << k;

  rig.node.TakeTSHistory(values, times, &count, &enabled, &lost);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(lost, 0u);

  rig.FeedMeanQ(5, 7);
  rig.node.TakeTSHistory(values, times, &count, &enabled, &lost);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(times[0], 7u);
}

TEST(SNODE, ReaderTakesANewRecordOnceWithItsReceivedCount) {
  NodeRig rig;
  NEMD record;
  uint16_t received = 99;
  EXPECT_FALSE(rig.node.Take(record, &received));
  EXPECT_EQ(received, 99);
  for (uint32_t i = 1; i <= 3; ++i) rig.FeedMeanQ(float(i), i);
  ASSERT_TRUE(rig.node.Take(record, &received));
  EXPECT_EQ(received, 3);
  EXPECT_EQ(record.time, 3u);
  EXPECT_FALSE(rig.node.Take(record, &received));
  rig.FeedMeanQ(4, 4);
  ASSERT_TRUE(rig.node.Take(record, &received));
  EXPECT_EQ(received, 1);
}

TEST(SNODE, RecordsOfSensorZeroAreIgnoredButPassedOn) {
  NodeRig rig;
  const float ip[2] = {1, 2}, qd[2] = {3, 4};
  rig.Feed(MakeNEMD(5, 5, 2, ip, qd, /*sensorId=*/0));
  StreamPacket tacd(TACD::kType, 24, 0, 0, 0);
  tacd.U8(15, 0);
  rig.Feed(tacd);
  StreamPacket uemd(UEMD::kType, 16, 0, 0, 0);
  rig.Feed(uemd);
  NEMD n;
  UEMD u;
  TACD t;
  TSValue v;
  uint16_t received = 0;
  EXPECT_FALSE(rig.node.Take(n, &received));
  EXPECT_FALSE(rig.node.Take(u, &received));
  EXPECT_FALSE(rig.node.Take(t, &received));
  EXPECT_FALSE(rig.node.Take(v));
}

TEST(SNODE, EveryBufferIsPassedOn) {
  NodeRig rig;
  testing::internal::CaptureStderr();
  StreamPacket rtd(RTD::kType, 24);
  rtd.U8(6, 1).U8(7, 5).Text(8, "hello");
  rig.Feed(rtd);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SNODE-RTrx:  5 B\n"), std::string::npos) << err;
  rig.Feed(StreamPacket(0x77, 16)); // a kind the node does not know
  StreamPacket bad(NEMD::kType, 32);
  bad.bytes[0] = 0; // wrong start byte: decode fails
  testing::internal::CaptureStdout();
  rig.Feed(bad);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rig.pool.Count(), NodeRig::kBuffers);
}

TEST(SNODE, PositionFixHasOneNewFlag) {
  NodeRig rig;
  StreamPacket p(GGAD::kType, 56, 0, 2);
  p.U32(0, 4242);
  rig.Feed(p);
  GGAD fix;
  ASSERT_TRUE(rig.node.Take(fix));
  EXPECT_EQ(fix.f1, 4242u);
  EXPECT_FALSE(rig.node.Take(fix));
}

// One row per kind the node keeps: its type code, a length that decodes,
// whether records of other sensors are kept too, and its reader.
struct HeldKind {
  const char* name;
  uint8_t type;
  uint8_t length;
  bool anySensor;
  bool (*take)(SNODE& node, uint16_t* received);
};

template <class Record>
bool TakeKind(SNODE& node, uint16_t* received) {
  Record record;
  return node.Take(record, received);
}

const HeldKind kHeldKinds[] = {
    {"NEMD", NEMD::kType, 32, false, &TakeKind<NEMD>},
    {"UEMD", UEMD::kType, 16, false, &TakeKind<UEMD>},
    {"TACD", TACD::kType, 24, false, &TakeKind<TACD>},
    {"RSTATUS", RSTATUS::kType, 32, true, &TakeKind<RSTATUS>},
    {"RADAS", RADAS::kType, 32, true, &TakeKind<RADAS>},
    {"GGAD", GGAD::kType, 56, true, &TakeKind<GGAD>},
    {"ZDAD", ZDAD::kType, 24, true, &TakeKind<ZDAD>},
    {"VTGD", VTGD::kType, 32, true, &TakeKind<VTGD>},
    {"GSVD", GSVD::kType, 16, true, &TakeKind<GSVD>},
    {"MAGD", MAGD::kType, 16, true, &TakeKind<MAGD>},
};

// A record lands in its own kind's holder and no other, is taken once with
// the count of records since the last take, and Reset forgets it.
TEST(SNODE, EachKindHasItsOwnHolder) {
  for (const HeldKind& kind : kHeldKinds) {
    SCOPED_TRACE(kind.name);
    NodeRig rig;
    for (int i = 0; i < 2; ++i) rig.Feed(StreamPacket(kind.type, kind.length).Seal());
    for (const HeldKind& other : kHeldKinds) {
      SCOPED_TRACE(other.name);
      uint16_t received = 0;
      EXPECT_EQ(other.take(rig.node, &received), &other == &kind);
      EXPECT_EQ(received, &other == &kind ? 2 : 0);
      EXPECT_FALSE(other.take(rig.node, &received));
    }
    rig.Feed(StreamPacket(kind.type, kind.length).Seal());
    rig.node.Reset();
    EXPECT_FALSE(kind.take(rig.node, nullptr));

    // Another sensor's record: kept only by the kinds that take any sensor's.
    rig.Feed(StreamPacket(kind.type, kind.length, 0, 0, /*sensorId=*/0).Seal());
    EXPECT_EQ(kind.take(rig.node, nullptr), kind.anySensor);
  }
}

TEST(SNODE, MagnetometerStatusCollectsExtraBytes) {
  NodeRig rig;
  rig.Feed(StreamPacket(MAGD::kType, 24, 0, 0x01));
  rig.Feed(StreamPacket(MAGD::kType, 24, 0, 0x84));
  EXPECT_EQ(rig.node.MagStatus(), 0x85);
}

TEST(SNODE, ResetForgetsNewRecords) {
  NodeRig rig;
  rig.FeedMeanQ(1, 1);
  rig.node.Reset();
  NEMD n;
  uint16_t received = 0;
  TSValue v;
  EXPECT_FALSE(rig.node.Take(n, &received));
  EXPECT_FALSE(rig.node.Take(v));
  uint16_t count = 9;
  rig.node.TakeTSHistory(nullptr, nullptr, &count, nullptr, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(SNODE, StopsWhileWaitingForData) {
  auto rig = std::make_unique<NodeRig>();
  rig->node.Stop();
  EXPECT_FALSE(rig->node.Running());
}

} // namespace
} // namespace tav
