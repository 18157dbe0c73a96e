#include "peer.h"
#include "platform/clock.h"
#include "protocol_rig.h"
#include "pty.h"
#include "transport/serial_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tav::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCommandType = 0x01;
constexpr uint8_t kReplyType = 0x02;

class REPLY : public RESPONSE {
public:
  REPLY() : RESPONSE(8, kReplyType) {}
};

// A connected node on a pty, with the receive queues linked and both
// threads running. Members are destroyed bottom-up: threads first.
struct Line {
  Line() {
    EXPECT_TRUE(pty.Ok());
    EXPECT_EQ(node.Open(pty.SlavePath().c_str()), 0);
    queues.LinkTo(node);
    EXPECT_EQ(node.StartTx(), 0);
    EXPECT_EQ(node.StartRx(), 0);
  }
  Pty pty;
  ReceiveQueues queues;
  SERIAL node;
};

size_t Put(uint8_t* out, const Bytes& packet) {
  std::memcpy(out, packet.data(), packet.size());
  return packet.size();
}

// Answers echo the command's sub-code, so a caller can tell its replies.
Bytes Valid(const uint8_t* command) { return MakePacket(8, 0x01, kReplyType, command[4]); }

struct TransactCase {
  const char* name;
  uint16_t requested;
  uint32_t timeoutMs;
  AnsweringPeer::Answer answer;
  int result;
  uint16_t received;
};

TEST(TransactionTest, CountsOnlyValidReplies) {
  const auto replies = [](int n) {
    return [n](const uint8_t* cmd, uint8_t* out) {
      size_t size = 0;
      for (int i = 0; i < n; ++i) size += Put(out + size, Valid(cmd));
      return size;
    };
  };
  // Not counted: sensor 0, a streaming packet, another kind; then one valid.
  const auto mixed = [](const uint8_t* cmd, uint8_t* out) {
    size_t size = Put(out, MakePacket(8, 0x00, kReplyType, cmd[4]));
    size += Put(out + size, MakePacket(8, 0x81, kReplyType, cmd[4]));
    size += Put(out + size, MakePacket(8, 0x01, 0x03, cmd[4]));
    return size + Put(out + size, Valid(cmd));
  };
  const TransactCase cases[] = {
      {"one reply", 1, 5000, replies(1), 0, 1},
      {"fifteen replies", 15, 5000, replies(15), 0, 15},
      {"invalid replies, then a valid one", 1, 5000, mixed, 0, 1},
      {"invalid replies are not counted", 2, 500, mixed, 1, 1},
      {"fewer replies than requested", 3, 500, replies(2), 1, 2},
      {"silent peer", 1, 300, replies(0), -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    AnsweringPeer peer(line.pty, c.answer);
    COMMAND command(8, kCommandType, 0x5A);
    REPLY reply;
    uint16_t count = c.requested;
    const uint64_t t0 = platform::TickMs();
    EXPECT_EQ(line.node.Transact(1, command, reply, count, c.timeoutMs), c.result);
    const uint64_t elapsed = platform::TickMs() - t0;
    EXPECT_EQ(count, c.received);
    EXPECT_EQ(peer.Commands(), 1);
    if (c.result == 0) {
      EXPECT_EQ(reply.subCode, 0x5A);
      EXPECT_EQ(reply.address, 0x01);
    } else {
      EXPECT_GE(elapsed, c.timeoutMs - 10); // the last wait ran out
    }
    EXPECT_FALSE(line.node.TransactionActive());
  }
}

TEST(TransactionTest, SixteenRepliesAreRefusedAndNothingIsSent) {
  Line line;
  COMMAND command(8, kCommandType);
  REPLY reply;
  uint16_t count = 16;
  EXPECT_EQ(line.node.Transact(1, command, reply, count, 300), kTooManyReplies);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(line.node.TxPool().Count(), 4);
  uint8_t byte;
  EXPECT_EQ(line.pty.Read(&byte, 1, 200), 0u);
}

TEST(TransactionTest, CommandCarriesTheSensorIdAndAChecksum) {
  Line line;
  std::mutex seenLock; // the pty orders the threads, but no tool can see that
  Bytes seen;
  AnsweringPeer peer(line.pty, [&](const uint8_t* cmd, uint8_t* out) {
    std::lock_guard<std::mutex> g(seenLock);
    seen.assign(cmd, cmd + cmd[1]);
    return Put(out, Valid(cmd));
  });
  COMMAND command(8, kCommandType, 0x05);
  REPLY reply;
  uint16_t count = 1;
  ASSERT_EQ(line.node.Transact(0x31, command, reply, count, 5000), 0); // only the low 4 bits count
  std::lock_guard<std::mutex> g(seenLock);
  EXPECT_EQ(seen, MakePacket(8, 0x01, kCommandType, 0x05));
}

TEST(TransactionTest, RepliesLeftFromEarlierCommandsAreNotTaken) {
  // A reply still queued when a command starts answers an earlier command (a
  // duplicate, or one that came as its transaction timed out). Taken, it
  // would pass for this command's answer; it goes back to the pool instead.
  const auto once = [](const uint8_t* cmd, uint8_t* out) { return Put(out, Valid(cmd)); };
  const auto twice = [](const uint8_t* cmd, uint8_t* out) {
    const size_t size = Put(out, Valid(cmd));
    return size + Put(out + size, Valid(cmd));
  };
  const struct {
    const char* name;
    AnsweringPeer::Answer answer;
    bool queuedBefore; // a reply sits on the reply queue before the first command
  } cases[] = {
      {"a reply queued before the command", once, true},
      {"every reply sent twice", twice, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    AnsweringPeer peer(line.pty, c.answer);
    if (c.queuedBefore) {
      uint8_t* stale = line.queues.pool.Pop(0);
      ASSERT_NE(stale, nullptr);
      Put(stale, MakePacket(8, 0x01, kReplyType, 0x99));
      line.queues.replies.Push(stale);
    }
    for (const uint8_t tag : {0x21, 0x22, 0x23}) {
      COMMAND command(8, kCommandType, tag);
      REPLY reply;
      uint16_t count = 1;
      EXPECT_EQ(line.node.Transact(1, command, reply, count, 5000), 0);
      EXPECT_EQ(reply.subCode, tag);
    }
    platform::SleepMs(50); // the last duplicate, if any, is queued or dropped by now
    EXPECT_EQ(line.queues.pool.Count() + line.queues.replies.Count(), ReceiveQueues::kCapacity);
  }
}

TEST(TransactionTest, ConcurrentCallersEachGetTheirOwnReplies) {
  Line line;
  AnsweringPeer peer(line.pty, [](const uint8_t* cmd, uint8_t* out) {
    platform::SleepMs(2); // let the other caller queue its command meanwhile
    return Put(out, Valid(cmd));
  });
  constexpr int kRounds = 25;
  int mismatches[2] = {0, 0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const uint8_t tag = uint8_t(0x10 * (t + 1) + i % 16);
        COMMAND command(8, kCommandType, tag);
        REPLY reply;
        uint16_t count = 1;
        if (line.node.Transact(1, command, reply, count, 5000) != 0 || reply.subCode != tag) ++mismatches[t];
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
  EXPECT_EQ(peer.Commands(), 2 * kRounds);
}

} // namespace
} // namespace tav::test
