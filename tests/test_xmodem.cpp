// XMODEM transmitter over a pseudo-terminal: against a receiver scripted by
// the test (a thread on the master end) and against lrzsz's rx.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "socket_line.h"
#include "platform/serial.h"
#include "pty.h"
#include "temp_dir.h"
#include "updater/xmodem.h"

using namespace tav;
using namespace tav::test;
using namespace tav::updater;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;

// Bit by bit, as the algorithm is usually written down.
uint16_t ReferenceCrc(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= uint16_t(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + i / 251) & 0xFF); // every byte value, no period of 128
  return s;
}

// What the transmitter sent: packets (SOH up to the packet's end) and the
// single bytes between them (EOT, CAN, ACK), each in order.
struct Sent {
  std::vector<Bytes> packets;
  Bytes singles;
};

// The receiver's side of the line, played by a thread on the master end. It
// writes the opening bytes, then answers every packet and every EOT through
// the script: script(true, n) for the n-th packet, script(false, n) for the
// n-th EOT. Stop() waits for a short silence, ends the thread and returns
// what was sent.
class ScriptedReceiver {
public:
  using Script = std::function<std::string(bool packet, size_t n)>;

  ScriptedReceiver(Pty& pty, std::string opening, size_t packetSize, Script script)
      : pty_(pty), packetSize_(packetSize), script_(std::move(script)) {
    pty_.Write(opening.data(), opening.size());
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedReceiver() { Stop(); }

  Sent Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

private:
  void Run() {
    Bytes pending;
    uint8_t in[4096];
    size_t eots = 0;
    for (;;) {
      const size_t n = pty_.Read(in, sizeof in, 50);
      if (n == 0 && stop_) return;
      pending.insert(pending.end(), in, in + n);
      size_t at = 0;
      while (at < pending.size()) {
        std::string answer;
        if (pending[at] == SOH) {
          if (pending.size() - at < packetSize_) break;
          sent_.packets.emplace_back(pending.begin() + long(at), pending.begin() + long(at + packetSize_));
          answer = script_(true, sent_.packets.size() - 1);
          at += packetSize_;
        } else {
          sent_.singles.push_back(pending[at]);
          if (pending[at] == EOT) answer = script_(false, eots++);
          ++at;
        }
        pty_.Write(answer.data(), answer.size());
      }
      pending.erase(pending.begin(), pending.begin() + long(at));
    }
  }

  Pty& pty_;
  size_t packetSize_;
  Script script_;
  Sent sent_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string AckAll(bool, size_t) { return "\x06"; }

// A pseudo-terminal with the transmitter's port open on its slave end, and a
// folder for the files to send. Short read time-outs keep silent waits short.
class XmodemLine : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(port.Open(pty.SlavePath().c_str(), 115200), platform::kSerialOk);
  }

  // Sends content as a file against a receiver that opens with opening and
  // answers by script. Returns XmodemSend's result; what went over the line
  // lands in sent, the transmitter's console output in output.
  int Send(const std::string& content, const std::string& opening, ScriptedReceiver::Script script,
           size_t packetSize = 133) {
    const std::string file = dir.Write("image.bin", content);
    DrainPort();
    ScriptedReceiver receiver(pty, opening, packetSize, std::move(script));
    testing::internal::CaptureStdout();
    const int result = XmodemSend(&port, file.c_str(), fast);
    output = testing::internal::GetCapturedStdout();
    sent = receiver.Stop();
    return result;
  }

  // Discards what earlier rows left in the port's input.
  void DrainPort() {
    uint8_t rest[256];
    while (port.WaitReadable(20) == platform::WaitResult::Readable && port.Read(rest, sizeof rest) > 0) {
    }
  }

  TempDir dir;
  Pty pty;
  platform::SerialPort port;
  BootLineTimeouts fast{100, 1000};
  Sent sent;
  std::string output;
};

// Checks one packet as the receiver sees it: header, data, fill, check value.
void ExpectPacket(const Bytes& p, uint8_t number, const std::string& data, bool crcMode) {
  ASSERT_EQ(p.size(), crcMode ? 133u : 132u);
  EXPECT_EQ(p[0], SOH);
  EXPECT_EQ(p[1], number);
  EXPECT_EQ(p[2], uint8_t(255 - number));
  ASSERT_LE(data.size(), 128u);
  Bytes block(128, 0);
  std::memcpy(block.data(), data.data(), data.size());
  if (data.size() < 128) block[data.size()] = 0x1A;
  EXPECT_TRUE(std::equal(block.begin(), block.end(), p.begin() + 3)) << "block " << int(number);
  if (crcMode) {
    const uint16_t crc = ReferenceCrc(block.data(), 128);
    EXPECT_EQ(p[131], crc >> 8);
    EXPECT_EQ(p[132], crc & 0xFF);
  } else {
    uint8_t sum = 0;
    for (uint8_t b : block) sum = uint8_t(sum + b);
    EXPECT_EQ(p[131], sum);
  }
}

TEST(Crc16Xmodem, MatchesTheCatalogueCheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
  const std::string data = Pattern(1000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  EXPECT_EQ(Crc16Xmodem(bytes, data.size()), ReferenceCrc(bytes, data.size()));
  EXPECT_EQ(Crc16Xmodem(bytes, 0), 0);
}

// Every block as the receiver gets it, in both modes, for short, exact and
// long files, beyond 240 KiB too.
TEST_F(XmodemLine, SendsEveryBlockWithNumberFillAndCheckValue) {
  struct Case {
    size_t size;
    bool crcMode;
  } cases[] = {
      {0, true},   {1, true},   {127, true},  {128, true},  {129, true},  {256, false},
      {0, false},  {1, false},  {128, false}, {129, false}, {300 * 1024 + 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.crcMode ? " bytes, CRC" : " bytes, checksum"));
    const std::string content = Pattern(c.size);
    const int result = Send(content, c.crcMode ? "C" : "\x15", AckAll, c.crcMode ? 133 : 132);
    EXPECT_EQ(result, int(c.size));
    const size_t blocks = (c.size + 127) / 128;
    ASSERT_EQ(sent.packets.size(), blocks);
    for (size_t i = 0; i < blocks; ++i) {
      ExpectPacket(sent.packets[i], uint8_t(i + 1), content.substr(i * 128, 128), c.crcMode);
      if (HasFailure()) break;
    }
    EXPECT_EQ(sent.singles, Bytes{EOT}); // nothing but the end of transmission
    EXPECT_NE(output.find("image.bin transferred .. OK"), std::string::npos) << output;
  }
}

TEST_F(XmodemLine, PadsAShortLastBlockWithOneFillByteThenZeros) {
  ASSERT_EQ(Send(Pattern(129), "C", AckAll), 129);
  ASSERT_EQ(sent.packets.size(), 2u);
  EXPECT_EQ(sent.packets[0][3 + 127], uint8_t(Pattern(128)[127])); // the full block carries data only
  const Bytes& last = sent.packets[1];
  EXPECT_EQ(last[3], uint8_t(Pattern(129)[128]));
  EXPECT_EQ(last[4], 0x1A);
  for (size_t i = 5; i < 131; ++i) ASSERT_EQ(last[i], 0) << "offset " << i;
}

TEST_F(XmodemLine, BlockNumberWrapsFrom255To0) {
  const std::string content = Pattern(257 * 128);
  ASSERT_EQ(Send(content, "C", AckAll), int(content.size()));
  ASSERT_EQ(sent.packets.size(), 257u);
  EXPECT_EQ(sent.packets[254][1], 255);
  EXPECT_EQ(sent.packets[254][2], 0);
  EXPECT_EQ(sent.packets[255][1], 0);
  EXPECT_EQ(sent.packets[255][2], 0xFF);
  EXPECT_EQ(sent.packets[256][1], 1);
  ExpectPacket(sent.packets[255], 0, content.substr(255 * 128, 128), true);
}

// Replies to the sends of the first block: each counts as a failed attempt
// and brings the same packet again, until ACK, a cancel (CAN CAN) or the
// 25th attempt.
TEST_F(XmodemLine, RepeatsABlockUntilAcknowledged) {
  struct Case {
    const char* name;
    std::vector<std::string> replies; // to the 1st, 2nd, ... send of block 1; then ACK
    int copies;                       // sends of block 1
    int result;
    Bytes singles;
  } cases[] = {
      {"NAK twice", {"\x15", "\x15"}, 3, 200, {EOT}},
      {"cancel", {"\x18\x18"}, 1, -1, {ACK}},
      {"lone CAN", {"\x18\x15"}, 2, 200, {EOT}},
      {"CAN then ACK", {"\x18\x06"}, 2, 200, {EOT}},
      {"high byte", {"\x80"}, 2, 200, {EOT}},
      {"other byte", {"?"}, 2, 200, {EOT}},
      {"25 NAKs", std::vector<std::string>(25, "\x15"), 25, -4, {CAN, CAN, CAN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int result = Send(Pattern(200), "C", [&](bool packet, size_t n) {
      return packet && n < c.replies.size() ? c.replies[n] : std::string("\x06");
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sent.singles, c.singles);
    const size_t total = size_t(c.copies) + (c.result == 200 ? 1 : 0);
    ASSERT_EQ(sent.packets.size(), total);
    for (int i = 0; i < c.copies; ++i) EXPECT_EQ(sent.packets[size_t(i)], sent.packets[0]);
    EXPECT_EQ(sent.packets[0][1], 1);
    if (c.result == 200) {
      EXPECT_EQ(sent.packets.back()[1], 2);
    }
    if (c.result == -4) {
      EXPECT_NE(output.find("\rERROR:transmitted    128 Bytes.         \n"), std::string::npos) << output;
    }
  }
}

// The start phase: NAK asks for checksum mode, "C" for CRC mode; two CANs
// cancel; anything else counts as one of 25 tries.
TEST_F(XmodemLine, StartsOnTheReceiversRequest) {
  struct Case {
    const char* name;
    std::string opening;
    int result;
    size_t packetSize; // 0: no packet
    Bytes singles;
  } cases[] = {
      {"C", "C", 1, 133, {EOT}},
      {"NAK", "\x15", 1, 132, {EOT}},
      {"noise first", "x\x80\xff\x06" "C", 1, 133, {EOT}},
      {"start on the 25th try", std::string(24, 'x') + "\x15", 1, 132, {EOT}},
      {"cancel", "\x18\x18", -1, 0, {ACK}},
      {"lone CAN eats the next byte", "\x18" "C\x15", 1, 132, {EOT}},
      {"no start in 25 tries", std::string(25, 'x') + "C", -2, 0, {CAN, CAN, CAN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int result = Send("z", c.opening, AckAll, c.packetSize == 0 ? 133 : c.packetSize);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sent.singles, c.singles);
    ASSERT_EQ(sent.packets.size(), c.packetSize == 0 ? 0u : 1u);
    if (c.packetSize != 0) ExpectPacket(sent.packets[0], 1, "z", c.packetSize == 133);
  }
}

TEST_F(XmodemLine, EmptyFileSendsOnlyEndOfTransmission) {
  EXPECT_EQ(Send("", "C", AckAll), 0);
  EXPECT_TRUE(sent.packets.empty());
  EXPECT_EQ(sent.singles, Bytes{EOT});
}

TEST_F(XmodemLine, RepeatsEndOfTransmissionUpToTenTimes) {
  struct Case {
    int naks;
    int result;
  } cases[] = {{0, 130}, {1, 130}, {9, 130}, {10, -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.naks) + " NAKs");
    const int result = Send(Pattern(130), "C", [&](bool packet, size_t n) {
      return !packet && int(n) < c.naks ? std::string("\x15") : std::string("\x06");
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sent.singles, Bytes(size_t(std::min(c.naks + 1, 10)), EOT));
    EXPECT_EQ(sent.packets.size(), 2u);
  }
}

TEST_F(XmodemLine, FileThatCannotBeReadSendsNothing) {
  const std::string missing = dir.File("absent.bin");
  const std::string folder = dir.Path().string();
  for (const std::string& name : {missing, folder}) {
    SCOPED_TRACE(name);
    ScriptedReceiver receiver(pty, "C", 133, AckAll);
    testing::internal::CaptureStdout();
    EXPECT_EQ(XmodemSend(&port, name.c_str(), fast), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "file-error: only 0 could be read");
    const Sent s = receiver.Stop();
    EXPECT_TRUE(s.packets.empty());
    EXPECT_TRUE(s.singles.empty());
    DrainPort(); // the unused start byte
  }
}

TEST_F(XmodemLine, PortThatIsNotOpenIsRefused) {
  const std::string file = dir.Write("image.bin", "abc");
  platform::SerialPort closed;
  EXPECT_EQ(XmodemSend(nullptr, file.c_str(), fast), 0);
  EXPECT_EQ(XmodemSend(&closed, file.c_str(), fast), 0);
  EXPECT_EQ(WaitReady(nullptr, fast), 1);
  EXPECT_EQ(WaitReady(&closed, fast), 1);
  EXPECT_FALSE(SendStageByte(nullptr, '1', fast));
  EXPECT_FALSE(SendStageByte(&closed, '1', fast));
}

// The loader's ready signal: three "C" in a row; silence or a high byte
// first means not ready.
TEST_F(XmodemLine, WaitReadyNeedsThreeConsecutiveC) {
  struct Case {
    std::string line;
    int result;
  } cases[] = {
      {"CCC", 0}, {"xCCC", 0}, {"CCxCCC", 0}, {"CCCx", 0}, {"CC", 1}, {"", 1}, {"CC\x80" "CCC", 1}, {"C\xff", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(pty.Write(c.line.data(), c.line.size()));
    EXPECT_EQ(WaitReady(&port, fast), c.result);
    DrainPort();
  }
}

TEST_F(XmodemLine, StageByteGetsTheLoadersReadySignal) {
  std::thread loader([&] {
    uint8_t stage = 0;
    if (pty.ReadExact(&stage, 1, 2000) == 1 && stage == '2') pty.Write("CCC", 3);
  });
  EXPECT_TRUE(SendStageByte(&port, '2', fast));
  EXPECT_EQ(WaitReady(&port, BootLineTimeouts{}), 0);
  loader.join();
}

// Our transmitter to lrzsz's rx: the file arrives whole, followed by the
// last block's fill.
class XmodemInterop : public ::testing::TestWithParam<bool> {}; // CRC mode or checksum mode

TEST_P(XmodemInterop, RxReceivesTheFileIntact) {
  const std::string rx = FindRx();
  if (rx.empty()) GTEST_SKIP() << "lrzsz's rx is not installed (apt-get install lrzsz); XMODEM interoperability not checked";
  const bool crcMode = GetParam();
  const size_t sizes[] = {0, 1, 128, 129, 100 * 1024 + 33};
  for (const size_t size : sizes) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    TempDir dir;
    SocketLine line;
    ASSERT_TRUE(line.Ok());
    platform::SerialPort port;
    ASSERT_EQ(port.Open(line.SlavePath().c_str(), 115200), platform::kSerialOk);

    const std::string content = Pattern(size);
    const std::string file = dir.Write("image.bin", content);
    std::vector<std::string> args = {rx, "-b"};
    if (crcMode) args.push_back("-c");
    args.push_back("received.bin"); // rx refuses paths outside its folder
    ChildProcess receiver(args, line.PeerFd(), dir.File("rx.log"), dir.Path().string());
    ASSERT_TRUE(receiver.Started());

    testing::internal::CaptureStdout();
    const int result = XmodemSend(&port, file.c_str());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, int(size)) << output.substr(output.size() > 300 ? output.size() - 300 : 0);
    EXPECT_EQ(receiver.Wait(10000), 0) << ReadBytes(dir.File("rx.log"));

    std::string expected = content;
    if (size % 128 != 0) {
      expected += '\x1A';
      expected.resize((size + 127) / 128 * 128, '\0');
    }
    const std::string got = ReadBytes(dir.File("received.bin"));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the received file differs from the sent one";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, XmodemInterop, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Crc" : "Checksum"; });

} // namespace
