#include "platform/clock.h"
#include "protocol_rig.h"
#include "pty.h"
#include "transport/report.h"
#include "transport/serial_node.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace tav::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SerialNodeTest, OpenRefusesWhatIsNotASerialPort) {
  const std::string file = testing::TempDir() + "tav_not_a_port";
  std::ofstream(file) << "x";
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {"", 20},
      {"/dev/tav-no-such-port", 20},
      {file, 21},
      {"/dev/null", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SERIAL node;
    EXPECT_EQ(node.Open(c.path.c_str()), c.code);
    EXPECT_FALSE(node.Port().IsOpen());
  }
  std::remove(file.c_str());
}

TEST(SerialNodeTest, PortIsExclusiveUntilClosed) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto first = std::make_unique<SERIAL>();
  ASSERT_EQ(first->Open(pty.SlavePath().c_str()), 0);
  SERIAL second;
  EXPECT_EQ(second.Open(pty.SlavePath().c_str()), TAV_ERR_PORT_OPEN);
  first.reset();
  SERIAL third; // a reconnect after the close
  EXPECT_EQ(third.Open(pty.SlavePath().c_str()), 0);
}

// TIOCEXCL still set on the tty: the next open fails (privileged openers
// pass it, so the flag is read back as well).
bool LeftExclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EBUSY;
  int exclusive = 0;
  const bool set = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  close(fd);
  return set;
}

// Lets the process open one more descriptor, no more, while it lives.
class OneMoreDescriptor {
public:
  OneMoreDescriptor() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = open("/dev/null", O_RDONLY);
    close(lowestFree);
    rlimit tight = saved_;
    tight.rlim_cur = rlim_t(lowestFree + 1);
    setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~OneMoreDescriptor() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
  rlimit saved_{};
};

TEST(SerialNodeTest, RefusedOpenLeavesThePortFree) {
  const struct {
    const char* name;
    uint32_t baud;
    bool starved; // no descriptors left for the wake-up pipe
    int code;
  } cases[] = {
      {"rate not offered", 12345, false, 21},
      {"no wake-up pipe", kDefaultBaud, true, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    {
      SERIAL node;
      std::optional<OneMoreDescriptor> limit;
      if (c.starved) limit.emplace();
      EXPECT_EQ(node.Open(pty.SlavePath().c_str(), c.baud), c.code);
    }
    EXPECT_FALSE(LeftExclusive(pty.SlavePath()));
    SERIAL retry;
    EXPECT_EQ(retry.Open(pty.SlavePath().c_str()), 0);
  }
}

TEST(SerialNodeTest, ClosingLeavesTheControlLinesAlone) {
  // Hang-up on close would drop DTR and RTS. A pty starts with it set; its
  // settings are read through the master. (A pty has no modem lines to read
  // back, so dropping DTR and RTS at open cannot be checked here.)
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  termios tio{};
  ASSERT_EQ(tcgetattr(pty.MasterFd(), &tio), 0);
  tio.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(pty.MasterFd(), TCSANOW, &tio), 0);
  SERIAL node;
  ASSERT_EQ(node.Open(pty.SlavePath().c_str()), 0);
  ASSERT_EQ(tcgetattr(pty.MasterFd(), &tio), 0);
  EXPECT_EQ(tio.c_cflag & HUPCL, 0u);
}

TEST(SerialNodeTest, StaleInputIsDiscardedAtOpen) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  const Bytes stale(700, 0x47);
  ASSERT_TRUE(pty.Write(stale.data(), stale.size()));
  SERIAL node;
  ASSERT_EQ(node.Open(pty.SlavePath().c_str()), 0);
  uint8_t buffer[64];
  EXPECT_EQ(node.Port().Read(buffer, sizeof buffer), 0);
}

TEST(SerialNodeTest, TransmitThreadSendsWithAFreshChecksum) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  SERIAL node;
  ASSERT_EQ(node.Open(pty.SlavePath().c_str()), 0);
  ASSERT_EQ(node.StartTx(), 0);
  EXPECT_EQ(node.StartTx(), 0); // already running: nothing new

  uint8_t* buffer = node.TxPool().Pop(0);
  ASSERT_NE(buffer, nullptr);
  const Bytes built = MakePacket(16, 0x01, 0x0D, 0x00, 0x30);
  std::copy(built.begin(), built.end(), buffer);
  buffer[4] = 0x77; // changed after the build: the stored checksum is stale
  node.TxWork().Push(buffer);

  uint8_t sent[16] = {};
  ASSERT_EQ(pty.ReadExact(sent, sizeof sent, 5000), sizeof sent);
  Bytes expected(built);
  expected[4] = 0x77;
  expected[6] = expected[7] = 0;
  PutU16(expected.data() + 6, PacketChecksum(expected.data(), 16));
  EXPECT_EQ(Bytes(sent, sent + 16), expected);

  for (int i = 0; i < 500 && node.TxPool().Count() < 4; ++i) platform::SleepMs(10);
  EXPECT_EQ(node.TxPool().Count(), 4); // the buffer went back to the pool
}

TEST(SerialNodeTest, ReceivedBytesReachTheQueues) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  ReceiveQueues queues;
  SERIAL node;
  ASSERT_EQ(node.Open(pty.SlavePath().c_str()), 0);
  queues.LinkTo(node);
  ASSERT_EQ(node.StartRx(), 0);
  EXPECT_EQ(node.StartRx(), 0);

  const Bytes packet = MakePacket(40, 0x81, 0x50, 0, 0x10);
  ASSERT_TRUE(pty.Write(packet.data(), 10));
  platform::SleepMs(30); // the rest comes in a later read
  ASSERT_TRUE(pty.Write(packet.data() + 10, packet.size() - 10));
  uint8_t* got = queues.data.Pop(5000);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Bytes(got, got + got[1]), packet);
  queues.pool.Push(got);
}

TEST(SerialNodeTest, HungUpLineDoesNotKeepTheReceiveThreadBusy) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  ReceiveQueues queues;
  SERIAL node;
  ASSERT_EQ(node.Open(pty.SlavePath().c_str()), 0);
  queues.LinkTo(node);
  ASSERT_EQ(node.StartRx(), 0);
  if (!pty.HangUp()) GTEST_SKIP() << "hanging up a terminal needs privilege";
  // The port now polls readable and reads nothing, for good.
  const std::clock_t cpu0 = std::clock();
  platform::SleepMs(500);
  const double cpuMs = 1000.0 * double(std::clock() - cpu0) / CLOCKS_PER_SEC;
  EXPECT_LT(cpuMs, 250.0); // a spinning receive thread burns nearly all of it
}

TEST(SerialNodeTest, ClosingWhileTheReceiveThreadWaitsIsPrompt) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  ReceiveQueues queues;
  auto node = std::make_unique<SERIAL>();
  ASSERT_EQ(node->Open(pty.SlavePath().c_str()), 0);
  queues.LinkTo(*node);
  ASSERT_EQ(node->StartTx(), 0);
  ASSERT_EQ(node->StartRx(), 0);
  platform::SleepMs(50); // let the receive thread settle into its wait
  const uint64_t t0 = platform::TickMs();
  node.reset();
  EXPECT_LT(platform::TickMs() - t0, 1000u);
}

TEST(ErrorLineTest, NamesTheCallSiteAndKeepsEveryByte) {
  const struct {
    const char* source;
    const char* function;
    std::string text;
  } cases[] = {
      {"uart", "UART::StartRx", "StartRx"},
      {"config", "CONFIG::IniWriteCalib", "Calib. CorrCount vs FreqCount mismatch"},
      {"tav", "TAV::InitQueues", std::string(700, 'x')}, // longer than the line buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    testing::internal::CaptureStdout();
    const int line = __LINE__ + 1;
    TAV_ERROR(c.source, c.function, "%s E: %d", c.text.c_str(), 103);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("ERROR:[") + c.source + "|" +
                                                          std::to_string(line) + "|" + c.function + "] " +
                                                          c.text + " E: 103\r\n");
  }
}

TEST(SerialNodeTest, FailedWriteIsReportedOnStandardOutput) {
  SERIAL node; // never opened: every write fails
  uint8_t buffer[kPacketBufferSize] = {};
  const Bytes packet = MakePacket(16, 0x01, 0x0D, 0x00, 0x30);
  std::copy(packet.begin(), packet.end(), buffer);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  node.Send(buffer);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.rfind("ERROR:[uart|", 0), 0u) << out;
  EXPECT_NE(out.find("|SERIAL::Send] write of 16 bytes failed\r\n"), std::string::npos) << out;
}

} // namespace
} // namespace tav::test
