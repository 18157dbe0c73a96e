#include "protocol_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace tav::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes With(Bytes packet, size_t index, uint8_t value) {
  packet[index] = value;
  return packet;
}

// The first n bytes of a packet.
Bytes Head(const Bytes& packet, size_t n) { return Bytes(packet.begin(), packet.begin() + ptrdiff_t(n)); }

Bytes BadChecksum(Bytes packet) {
  packet[6] ^= 0x01;
  return packet;
}

struct Delivery {
  size_t batch; // index of the batch after which the packet is queued
  std::string queue;
  Bytes packet;
  bool operator==(const Delivery&) const = default;
};

void PrintTo(const Delivery& d, std::ostream* os) {
  *os << "{batch " << d.batch << ", " << d.queue << ", " << d.packet.size() << " bytes}";
}

// Feeds the batches one by one and records what is queued after each.
std::vector<Delivery> FeedBatches(FramingRig& rig, const std::vector<Bytes>& batches) {
  std::vector<Delivery> seen;
  for (size_t i = 0; i < batches.size(); ++i) {
    rig.Feed(batches[i].data(), batches[i].size());
    rig.Collect([&](FFQ& q, const uint8_t* p) { seen.push_back({i, q.Name(), Bytes(p, p + p[1])}); });
  }
  return seen;
}

const Bytes kReply = MakePacket(8, 0x01, 0x02, 0x11);
const Bytes kReply16 = MakePacket(16, 0x01, 0x05, 0x22, 0x47); // payload holds start bytes
const Bytes kFromSensor0 = MakePacket(8, 0x00, 0x02);
const Bytes kStream = MakePacket(32, 0x81, 0x50, 0, 0x40);
const Bytes kText = MakePacket(24, 0x81, kTypeRTD); // channel byte at 14

struct FramingCase {
  const char* name;
  bool transaction;
  std::vector<Bytes> batches;
  std::vector<Delivery> expected;
};

TEST(FramingTest, CutsAndSortsTheStream) {
  const FramingCase cases[] = {
      {"back to back in one batch", true, {Cat({kReply, kReply16})}, {{0, "qC2", kReply}, {0, "qC2", kReply16}}},
      {"split over two batches",
       true,
       {Bytes(kReply16.begin(), kReply16.begin() + 5), Bytes(kReply16.begin() + 5, kReply16.end())},
       {{1, "qC2", kReply16}}},
      {"split after the length byte",
       true,
       {Bytes(kReply16.begin(), kReply16.begin() + 2), Bytes(kReply16.begin() + 2, kReply16.end()), kReply},
       {{1, "qC2", kReply16}, {2, "qC2", kReply}}},
      {"sensor id 0 is framed", true, {kFromSensor0}, {{0, "qC2", kFromSensor0}}},
      {"length 12", true, {Cat({With(MakePacket(16, 0x01, 0x02), 1, 12), kReply})}, {{0, "qC2", kReply}}},
      {"length 0", true, {Cat({With(kReply, 1, 0), kReply})}, {{0, "qC2", kReply}}},
      {"sensor id 2", true, {Cat({MakePacket(8, 0x02, 0x02), kReply})}, {{0, "qC2", kReply}}},
      {"noise before a packet", true, {Cat({{0x00, 0x13, 0xFF, 0x43}, kReply})}, {{0, "qC2", kReply}}},
      {"packet followed by a non-start byte", true, {Cat({kReply, {0x00}})}, {{0, "qC2", kReply}}},
      {"packet, noise, packet", true, {Cat({kReply, {0x00}, kReply16})}, {{0, "qC2", kReply}, {0, "qC2", kReply16}}},
      {"bad checksum followed by a non-start byte", true, {Cat({BadChecksum(kReply), {0x00}})}, {}},
      {"bad checksum, noise, packet", true, {Cat({BadChecksum(kReply16), {0x00}, kReply})}, {{0, "qC2", kReply}}},
      {"bad checksum followed by a start byte", true, {Cat({BadChecksum(kReply), kReply16})},
       {{0, "qC2", BadChecksum(kReply)}, {0, "qC2", kReply16}}},
      {"bad checksum ending the batch", true, {BadChecksum(kReply)}, {{0, "qC2", BadChecksum(kReply)}}},
      // A packet cut short: its length reaches into the packet behind it.
      {"cut short, an intact packet inside it, then a start byte", true, {Cat({Head(kReply16, 8), kReply, kReply16})},
       {{0, "qC2", kReply}, {0, "qC2", kReply16}}},
      {"cut short, an intact packet inside it ending the batch", true, {Cat({Head(kReply16, 8), kReply})},
       {{0, "qC2", kReply}}},
      {"cut short, the packet inside it not yet complete",
       true,
       {Cat({Head(kReply16, 8), Head(kReply16, 10)}), Bytes(kReply16.begin() + 10, kReply16.end())},
       {{1, "qC2", kReply16}}},
      {"packet completed by the next start byte",
       true,
       {Cat({kReply, {0x47}}), Bytes(kReply16.begin() + 1, kReply16.end())},
       {{0, "qC2", kReply}, {1, "qC2", kReply16}}},
      {"reply without a transaction", false, {kReply}, {}},
      {"streaming without a transaction", false, {kStream}, {{0, "qC3", kStream}}},
      {"text record on channel 0", true, {Cat({With(kText, 14, 0), kReply})}, {{0, "qC2", kReply}}},
      {"text record on channel 1", true, {With(kText, 14, 1)}, {{0, "qC3", With(kText, 14, 1)}}},
      {"text record too short for a channel", true, {Cat({MakePacket(8, 0x81, kTypeRTD), kReply})},
       {{0, "qC2", kReply}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramingRig rig;
    rig.SetTransactionActive(c.transaction);
    EXPECT_EQ(FeedBatches(rig, c.batches), c.expected);
    EXPECT_EQ(rig.pool.Count(), ReceiveQueues::kCapacity); // every buffer came back; none taken for drops
  }
}

// Packets as the two queues received them, each in its own order.
struct Sorted {
  std::vector<Bytes> replies, streaming;
  bool operator==(const Sorted&) const = default;
};

void PrintTo(const Sorted& s, std::ostream* os) {
  *os << s.replies.size() << " replies, " << s.streaming.size() << " streaming packets";
}

void Add(Sorted& s, const uint8_t* packet) {
  (packet[2] & kStreamFlag ? s.streaming : s.replies).emplace_back(packet, packet + packet[1]);
}

// Line noise never holds a start byte here; some of it looks like lengths,
// sensor ids and the boot prompt.
const Bytes kNoise = {0x00, 0xFF, 0x08, 0x01, 'C', 0x10};

// A packet whose payload is the given bytes (padded to a multiple of 8).
Bytes Enclosing(uint8_t address, uint8_t type, const Bytes& payload) {
  uint8_t buffer[kPacketBufferSize] = {};
  const uint8_t length = uint8_t((kPayloadOffset + payload.size() + 7) / 8 * 8);
  std::memcpy(buffer + kPayloadOffset, payload.data(), payload.size());
  COMMAND packet(length, type, 0);
  packet.address = address;
  packet.Build(buffer);
  return Bytes(buffer, buffer + length);
}

TEST(FramingTest, NoiseAroundIntactPacketsCostsNoPacketWhereverBatchesEnd) {
  // A packet carrying a whole packet in its payload: only the outer one counts.
  const Bytes nested = Enclosing(0x81, 0x50, kReply);
  const struct {
    const char* name;
    std::vector<Bytes> parts; // packets (starting with 0x47) and noise, in line order
  } cases[] = {
      {"noise after a packet", {kStream, kNoise}},
      {"noise between packets", {kReply, kNoise, kStream, {0x00}, kReply16}},
      {"noise before, between and after", {kNoise, kReply16, kNoise, kReply16, kNoise}},
      {"one byte after each packet", {kReply, {0x08}, kReply, {0x01}, kStream, {0x00}}},
      {"a packet inside the payload, then noise", {nested, kNoise, kReply}},
      {"packets back to back, noise at the end", {kReply, kReply16, kStream, kNoise}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes line;
    Sorted packets;
    for (const auto& part : c.parts) {
      line.insert(line.end(), part.begin(), part.end());
      if (part[0] == kStartByte) Add(packets, part.data());
    }
    // Every way of cutting the line into up to three batches.
    for (size_t i = 0; i <= line.size(); ++i) {
      for (size_t j = i; j <= line.size(); ++j) {
        FramingRig rig;
        rig.SetTransactionActive(true);
        Sorted seen;
        const size_t cuts[] = {0, i, j, line.size()};
        for (int k = 0; k < 3; ++k) {
          rig.Feed(line.data() + cuts[k], cuts[k + 1] - cuts[k]);
          rig.Collect([&](FFQ&, const uint8_t* p) { Add(seen, p); });
        }
        ASSERT_EQ(seen, packets) << "batches end at " << i << " and " << j;
        ASSERT_EQ(rig.pool.Count(), ReceiveQueues::kCapacity);
      }
    }
  }
}

TEST(FramingTest, RandomNoiseBetweenPacketsCostsNoPacket) {
  std::mt19937 rng(20240612);
  Sorted packets;
  Bytes line;
  for (int i = 0; i < 600; ++i) {
    const bool isStream = rng() % 3 != 0;
    // Payload bytes count up from a random seed: many hold 0x47 and header-like runs.
    const Bytes p = MakePacket(uint8_t(8 * (1 + rng() % 31)), isStream ? 0x81 : 0x01, isStream ? 0x50 : 0x02,
                               uint8_t(i), uint8_t(rng()));
    Add(packets, p.data());
    line.insert(line.end(), p.begin(), p.end());
    for (unsigned n = rng() % 2 ? 0 : 1 + rng() % 12; n > 0; --n) {
      uint8_t b;
      do b = uint8_t(rng());
      while (b == kStartByte);
      line.push_back(b);
    }
  }
  for (const size_t maxBatch : {size_t(1), size_t(16), size_t(300), size_t(6000)}) {
    SCOPED_TRACE(maxBatch);
    FramingRig rig;
    rig.SetTransactionActive(true);
    Sorted seen;
    for (size_t at = 0; at < line.size();) {
      const size_t n = std::min(line.size() - at, 1 + rng() % maxBatch);
      rig.Feed(line.data() + at, n);
      at += n;
      rig.Collect([&](FFQ&, const uint8_t* p) { Add(seen, p); });
    }
    EXPECT_EQ(seen, packets);
    EXPECT_EQ(rig.pool.Count(), ReceiveQueues::kCapacity);
  }
}

TEST(FramingTest, BootPromptFlag) {
  const struct {
    const char* name;
    std::vector<Bytes> batches;
    bool prompt;
  } cases[] = {
      {"lone C", {{'C'}}, true},
      {"C then another byte", {{'C'}, {'x'}}, false},
      {"C not first", {{'x', 'C'}}, false},
      {"C after a complete packet", {kReply, {'C'}}, true},
      {"C behind a partial packet", {Bytes(kReply.begin(), kReply.begin() + 4), {'C'}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramingRig rig;
    FeedBatches(rig, c.batches);
    EXPECT_EQ(rig.TakeBootPrompt(), c.prompt);
    EXPECT_FALSE(rig.TakeBootPrompt()); // taking clears it
  }
}

TEST(FramingTest, FullReadIntoAnEmptyBufferLosesNothing) {
  // 4096 bytes in one batch: one byte more than the frame buffer may hold.
  FramingRig rig;
  std::vector<Bytes> packets;
  Bytes batch;
  for (int i = 0; i < 64; ++i) {
    packets.push_back(MakePacket(64, 0x81, 0x50, 0, uint8_t(i)));
    batch.insert(batch.end(), packets.back().begin(), packets.back().end());
  }
  ASSERT_EQ(batch.size(), kFrameBufferSize);
  std::vector<Bytes> seen;
  rig.Feed(batch.data(), batch.size());
  rig.Collect([&](FFQ&, const uint8_t* p) { seen.emplace_back(p, p + p[1]); });
  EXPECT_EQ(seen, packets);
  EXPECT_EQ(rig.PendingBytes(), 0u);
}

TEST(FramingTest, RandomSplitsOfOneStreamGiveTheSamePackets) {
  std::mt19937 rng(20240611);
  std::vector<Bytes> replies, streaming;
  Bytes stream;
  for (int i = 0; i < 400; ++i) {
    const uint8_t length = uint8_t(8 * (1 + rng() % 31));
    const bool isStream = rng() % 3 != 0;
    Bytes p = MakePacket(length, isStream ? 0x81 : 0x01, isStream ? 0x50 : 0x02, uint8_t(i), uint8_t(rng()));
    (isStream ? streaming : replies).push_back(p);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const size_t maxBatch = run < 10 ? 16 : 6000; // many tiny pieces, then large ones
    FramingRig rig;
    rig.SetTransactionActive(true);
    std::vector<Bytes> gotReplies, gotStreaming;
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min(stream.size() - at, 1 + rng() % maxBatch);
      rig.Feed(stream.data() + at, n);
      at += n;
      rig.Collect([&](FFQ& q, const uint8_t* p) {
        (&q == &rig.replies ? gotReplies : gotStreaming).emplace_back(p, p + p[1]);
      });
    }
    EXPECT_EQ(gotReplies, replies);
    EXPECT_EQ(gotStreaming, streaming);
  }
}

TEST(FramingTest, EmptyPoolReportsAndDrops) {
  FramingRig rig(0);
  rig.SetTransactionActive(true);
  testing::internal::CaptureStdout();
  rig.Feed(kReply.data(), kReply.size());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("ERROR:[tavprotocol|", 0), 0u) << out;
  const std::string tail = "|TAVPROTOCOL::SortPacket] QRprotocol unavail. E:102\r\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(rig.replies.Count(), 0);
}

TEST(FramingTest, BurstWaitsForABufferToComeBack) {
  // A burst has queued every buffer behind slower consumers; one comes back
  // a few milliseconds later. The packet must not be lost.
  FramingRig rig(1);
  rig.SetTransactionActive(true);
  rig.Feed(kReply.data(), kReply.size());
  ASSERT_EQ(rig.replies.Count(), 1);
  std::thread consumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rig.pool.Push(rig.replies.Pop(0));
  });
  testing::internal::CaptureStdout();
  rig.Feed(kReply.data(), kReply.size());
  const std::string out = testing::internal::GetCapturedStdout();
  consumer.join();
  EXPECT_EQ(out, "");
  EXPECT_EQ(rig.replies.Count(), 1);
}

TEST(FramingTest, ReplyThatOutwaitsItsTransactionIsNotQueued) {
  // The pool is empty when the reply is framed; by the time a buffer comes
  // back its transaction has timed out. Queued then, it would be taken as the
  // answer to a later command.
  const struct {
    const char* name;
    bool nextBegins;
  } cases[] = {{"transaction ended", false}, {"transaction ended and the next began", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramingRig rig(1);
    uint8_t* held = rig.pool.Pop(0);
    ASSERT_NE(held, nullptr);
    rig.SetTransactionActive(true);
    std::thread consumer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      rig.SetTransactionActive(false);
      if (c.nextBegins) rig.SetTransactionActive(true);
      rig.pool.Push(held);
    });
    rig.Feed(kReply.data(), kReply.size());
    consumer.join();
    EXPECT_EQ(rig.replies.Count(), 0);
    EXPECT_EQ(rig.pool.Count(), 1);
  }
}

TEST(FramingTest, QueuedPacketIsFollowedByZerosNotAnEarlierPacket) {
  // Decoders read fields at fixed offsets; a packet shorter than its counts
  // claim must not show what an earlier, longer packet left in the buffer.
  FramingRig rig(1);
  uint8_t* buffer = rig.pool.Pop(0);
  ASSERT_NE(buffer, nullptr);
  std::memset(buffer, 0xAA, kPacketBufferSize);
  rig.pool.Push(buffer);
  const Bytes shortRecord = MakePacket(16, 0x81, 0x50, 0, 0xFF); // its pair count lies beyond it
  rig.Feed(shortRecord.data(), shortRecord.size());
  uint8_t* got = rig.data.Pop(0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Bytes(got, got + 16), shortRecord);
  EXPECT_EQ(Bytes(got + 16, got + kPacketBufferSize), Bytes(kPacketBufferSize - 16, 0));
  rig.pool.Push(got);
}

} // namespace
} // namespace tav::test
