// The instrument emulator as other tests see it: raw bytes over its pty.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "framing.h"
#include "tavsim.h"

namespace {

using Packet = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Reads a 16-bit value low byte first: bytes {0x34, 0x12} give 0x1234.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Joins two 16-bit halves with the lower address as the low half, so bytes {0x78, 0x56, 0x34,
// 0x12} give 0x12345678.
uint32_t U32(const uint8_t* p) { return U16(p) | (uint32_t(U16(p + 2)) << 16); }

// Adds the packet as little-endian 16-bit words, counting the word at offset 6 (the stored
// checksum) as zero. It folds the carries back in and compares the complement with bytes 6..7. A
// trailing odd byte is never added, because the loop needs i + 1 < size.
bool ChecksumOk(const Packet& p) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < p.size(); i += 2) sum += (i == 6) ? 0 : U16(&p[i]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum) == U16(&p[6]);
}

// The host end of the line, with just enough framing to read replies.
class Line {
public:
  // Opens without becoming the controlling terminal and without blocking, then switches to raw
  // mode so every byte passes unchanged. If the open fails, fd_ stays -1 and ok() reports it; a
  // failed tcsetattr is not reported.
  explicit Line(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~Line() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // ASSERT_EQ inside a void member only returns from Send on a short write. The failure is
  // recorded, but the calling test carries on.
  void Send(const Packet& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // Next packet (stray bytes between packets are skipped), or nothing after timeoutMs.
  std::optional<Packet> Next(int timeoutMs = 2000) {
    // The deadline is fixed once, so buffered bytes, polls and partial reads together stay within
    // timeoutMs.
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // 0x47 marks the start of a packet. Anything before it moves to stray_, so a buffer of 0x00
      // 0x47 0x08 … gives one stray byte and then waits for eight bytes.
      while (!buf_.empty() && buf_[0] != 0x47) {
        stray_.push_back(buf_[0]);
        buf_.erase(buf_.begin());
      }
      // Byte 1 holds the whole packet length, header included. No checksum is checked here; the
      // returned bytes are exactly that many from the front of the buffer.
      if (buf_.size() >= 2 && buf_.size() >= buf_[1]) {
        Packet p(buf_.begin(), buf_.begin() + buf_[1]);
        buf_.erase(buf_.begin(), buf_.begin() + buf_[1]);
        return p;
      }
      // The remaining time is recomputed on each pass. A poll that times out or is interrupted, or
      // a read that returns nothing, just loops until the deadline passes.
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) return std::nullopt;
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, left) > 0) {
        uint8_t tmp[4096];
        ssize_t n = read(fd_, tmp, sizeof tmp);
        if (n > 0) buf_.insert(buf_.end(), tmp, tmp + n);
      }
    }
  }
  // Next reply to a command (streaming packets are skipped).
  std::optional<Packet> Reply(int timeoutMs = 2000) {
    for (;;) {
      auto p = Next(timeoutMs);
      // A set top bit of byte 2 marks a streamed record, which is skipped. Each skip starts a new
      // Next with the full timeout, so a steady stream can stretch the total wait.
      if (!p || !((*p)[2] & 0x80)) return p;
    }
  }
  Packet Transact(const Packet& command) {
    Send(command);
    auto r = Reply();
    // On timeout this returns an empty packet, which is why callers check the size before
    // indexing.
    return r ? *r : Packet{};
  }
  // Every byte that arrives until the line has been quiet for quietMs.
  Packet Raw(int quietMs) {
    // Bytes already buffered by Next are kept at the front, so nothing read earlier is lost.
    // Collection ends after quietMs without input, or on a read that returns zero or fails. Unlike
    // Next, it does no framing and leaves stray_ alone.
    Packet bytes(buf_);
    buf_.clear();
    pollfd pfd{fd_, POLLIN, 0};
    while (poll(&pfd, 1, quietMs) > 0) {
      uint8_t tmp[4096];
      ssize_t n = read(fd_, tmp, sizeof tmp);
      if (n <= 0) break;
      bytes.insert(bytes.end(), tmp, tmp + n);
    }
    return bytes;
  }
  // Bytes skipped before a 0x47 are kept here across all calls; the boot mode test counts its 'C'
  // prompts in it.
  std::vector<uint8_t> stray_;

private:
  int fd_ = -1;
  std::vector<uint8_t> buf_;
};

// Each test gets a freshly started emulator and a host line opened on its pty path. Begin asserts
// that both steps succeed.
class SimTest : public ::testing::Test {
protected:
  void SetUp() override { Begin(tavsim::Instrument::Options{}); }
  void Begin(tavsim::Instrument::Options o) {
    sim_ = std::make_unique<tavsim::Instrument>(o);
    ASSERT_TRUE(sim_->Start());
    line_ = std::make_unique<Line>(sim_->PortPath());
    ASSERT_TRUE(line_->ok());
  }
  // The host end is closed before the emulator that owns the pty is destroyed, the reverse of the
  // order Begin creates them.
  void TearDown() override {
    line_.reset();
    sim_.reset();
  }
  std::unique_ptr<tavsim::Instrument> sim_;
  std::unique_ptr<Line> line_;
};

using tavsim::MakeCommand;

// One table row per command; every reply must have its type, sensor byte 1, a length that is a
// multiple of 8 and at least minLength, status 0 and a valid checksum. Afterwards the state reads
// powered off, and the emulator has logged exactly one command per row.
TEST_F(SimTest, EveryCommandGetsItsReplyPaddedAndChecksummed) {
  uint8_t payload[72] = {};
  // Bytes 4..7 read little-endian are 0x0001C200, which is 115200.
  uint8_t baud[8] = {3, 0, 1, 0, 0x00, 0xC2, 0x01, 0x00}; // port 3, option 1, 115200
  struct Case {
    Packet command;
    uint8_t replyType;
    size_t minLength;
  } cases[] = {
      {MakeCommand(0x01, 7, 0), 0x02, 8},
      {MakeCommand(0x04, 0, 0), 0x04, 32},
      {MakeCommand(0x09, 0, 0), 0x09, 16 + 8 * 3},
      {MakeCommand(0x0A, 2, 3), 0x02, 8},
      {MakeCommand(0x0B, 0, 0), 0x0B, 56},
      {MakeCommand(0x0C, 0, 2), 0x0C, 16},
      {MakeCommand(0x0D, 0, 0, baud, 8), 0x02, 8},
      {MakeCommand(0x10, 0, 0), 0x10, 80},
      {MakeCommand(0x11, 0, 0, payload, 72), 0x02, 8},
      {MakeCommand(0x12, 0, 0), 0x12, 12},
      {MakeCommand(0x13, 0, 0, payload, 3), 0x02, 8},
      {MakeCommand(0x14, 0, 0), 0x14, 56},
      {MakeCommand(0x16, 0, 0), 0x16, 40},
      {MakeCommand(0x18, 0, 0), 0x18, 40},
      {MakeCommand(0x1A, 1, 0), 0x1A, 12 + 2 * 3},
      {MakeCommand(0x1C, 2, 0), 0x1C, 16 + 8 * 3},
      {MakeCommand(0x2E, 0, 0), 0x2E, 24},
      {MakeCommand(0x33, 0, 0), 0x33, 32},
      {MakeCommand(0x2B, 0, 0), 0x02, 8},
      {MakeCommand(0x44, 0, 0), 0x02, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << int(c.command[3]));
    Packet r = line_->Transact(c.command);
    ASSERT_GE(r.size(), 8u);
    EXPECT_EQ(r[3], c.replyType);
    EXPECT_EQ(r[2], 0x01); // sensor 1, not streaming
    EXPECT_EQ(r[1] % 8, 0);
    EXPECT_GE(r[1], c.minLength);
    EXPECT_EQ(r[5], 0); // status
    EXPECT_TRUE(ChecksumOk(r));
  }
  EXPECT_TRUE(sim_->GetState().poweredOff);
  EXPECT_EQ(sim_->Commands().size(), std::size(cases));
}

// The receive table is refilled with 25 entries, 10..34, and read in pages at offsets 0 and 20. A
// page header starts at byte 8: first index, total, freqbase, and the entry count in its low five
// bits. Entries are 16 bits each from byte 12, so entry 24 is the fifth on page two (12 + 4 × 2 =
// 20) and holds 10 + 24 = 34.
TEST_F(SimTest, TablesTravelInPagesOfTwenty) {
  sim_->Modify([](tavsim::State& s) {
    s.active.rx.clear();
    for (uint16_t i = 0; i < 25; ++i) s.active.rx.push_back(uint16_t(10 + i));
  });
  Packet first = line_->Transact(MakeCommand(0x1A, 2, 0));
  Packet second = line_->Transact(MakeCommand(0x1A, 2, 20));
  ASSERT_GE(first.size(), 12u + 40);
  ASSERT_GE(second.size(), 12u + 10);
  EXPECT_EQ(first[8 + 1], 25);           // total
  EXPECT_EQ(first[8 + 2], 30);           // freqbase
  EXPECT_EQ(first[8 + 3] & 0x1F, 20);    // entries in this page
  EXPECT_EQ(second[8 + 0], 20);          // first index
  EXPECT_EQ(second[8 + 3] & 0x1F, 5);
  EXPECT_EQ(U16(&second[12]), 30);       // entry 20
  EXPECT_EQ(U16(&second[12 + 8]), 34);   // entry 24

  // Written back in two pages through the "both tables" selector.
  for (uint8_t page = 0; page < 2; ++page) {
    // Header: first index, total 25, freqbase 25, and count with bit 5 set. Values run 100..119 on
    // page 0 and 120..124 on page 1, so tx[24] is 124 and rx must match it.
    uint8_t n = page ? 5 : 20;
    Packet pl{uint8_t(20 * page), 25, 25, uint8_t(n | (1 << 5))};
    for (uint8_t i = 0; i < n; ++i) {
      pl.push_back(uint8_t(100 + 20 * page + i));
      pl.push_back(0);
    }
    Packet ack = line_->Transact(MakeCommand(0x1B, 0, 0, pl.data(), pl.size()));
    ASSERT_GE(ack.size(), 8u);
    EXPECT_EQ(ack[5], 0);
  }
  tavsim::State s = sim_->GetState();
  ASSERT_EQ(s.active.tx.size(), 25u);
  EXPECT_EQ(s.active.tx, s.active.rx);
  EXPECT_EQ(s.active.tx[24], 124);
  EXPECT_EQ(s.active.freqbase, 25);
  EXPECT_EQ(s.active.rxSwmode, 1);
}

// The steps depend on one another. Recalling ALT fails until it is saved. Deleting with 255
// removes the CAL set too, so its later recall fails. Only core code 0x5D clears the lock, which
// is then read back from the state.
TEST_F(SimTest, ConfigurationSetsRecallSaveDelete) {
  struct Step {
    uint8_t sub, set, status;
  } steps[] = {
      {1, SYS_CFG_ALT, tavsim::kStatusNoSet}, // missing
      {1, SYS_CFG_CAL, 0},
      {2, SYS_CFG_ALT, 0},
      {1, SYS_CFG_ALT, 0},
      {3, 255, 0},                              // delete all
      {1, SYS_CFG_CAL, tavsim::kStatusNoSet},
      {1, 9, tavsim::kStatusBadArgument},
      {4, 0x5C, tavsim::kStatusLocked},         // wrong core code
      {4, 0x5D, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "sub " << int(s.sub) << " set " << int(s.set));
    Packet ack = line_->Transact(MakeCommand(0x0A, s.sub, s.set));
    ASSERT_GE(ack.size(), 8u);
    EXPECT_EQ(ack[5], s.status);
  }
  EXPECT_TRUE(sim_->GetState().coreUnlocked);
}

TEST_F(SimTest, HooksDropForceAndDelay) {
  // Exactly one reply is lost: the next command's echo (value 2 in byte 4) still arrives.
  sim_->DropReplies(1);
  line_->Send(MakeCommand(0x01, 1, 0));
  EXPECT_FALSE(line_->Reply(300));
  EXPECT_EQ(line_->Transact(MakeCommand(0x01, 2, 0))[4], 2); // echo value in byte 4

  // The forced status replaces byte 5 and the checksum is still valid, so the emulator computes
  // the checksum after forcing the status.
  sim_->ForceStatus(0x01, 7);
  Packet forced = line_->Transact(MakeCommand(0x01, 3, 0));
  ASSERT_GE(forced.size(), 8u);
  EXPECT_EQ(forced[5], 7);
  EXPECT_TRUE(ChecksumOk(forced));
  sim_->ClearForcedStatus();

  // A filter that returns false suppresses the reply; one that edits the reply gets a recomputed
  // checksum, as ChecksumOk shows.
  sim_->SetReplyFilter([](const Packet& command, Packet& reply) {
    if (command[4] == 9) return false;
    reply[4] = 0x55;
    return true;
  });
  line_->Send(MakeCommand(0x01, 9, 0));
  EXPECT_FALSE(line_->Reply(300));
  Packet edited = line_->Transact(MakeCommand(0x01, 4, 0));
  ASSERT_GE(edited.size(), 8u);
  EXPECT_EQ(edited[4], 0x55);
  EXPECT_TRUE(ChecksumOk(edited));
  sim_->SetReplyFilter(nullptr);

  // The 20 ms margin below the 400 ms delay allows for clock granularity.
  sim_->SetReplyDelayMs(400);
  auto start = Clock::now();
  line_->Send(MakeCommand(0x01, 5, 0));
  EXPECT_TRUE(line_->Reply(5000));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(380));
}

TEST_F(SimTest, FaultPlanShapesEachReply) {
  using Fault = tavsim::ReplyFault;
  // Later cases must differ from the echo reply only where `with` changes it.
  const Packet reply = line_->Transact(MakeCommand(0x01, 1, 0)); // the echo reply, unharmed
  ASSERT_EQ(reply.size(), 8u);
  // Builds the expected echo reply for another echo value. Bytes 6..7 are zeroed so the old
  // checksum adds nothing, and the complement of the folded sum is stored low byte first.
  const auto with = [](Packet p, uint8_t value) {
    p[4] = value;
    p[6] = p[7] = 0;
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < p.size(); i += 2) sum += U16(&p[i]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    p[6] = uint8_t(~sum);
    p[7] = uint8_t(~sum >> 8);
    return p;
  };
  struct Case {
    const char* name;
    Fault fault;
    // The bytes on the line for the echo reply r.
    bool (*expect)(const Packet& r, const Packet& line);
  } cases[] = {
      {"none", {}, [](const Packet& r, const Packet& line) { return line == r; }},
      {"noise after", {Fault::kNoiseAfter},
       [](const Packet& r, const Packet& line) {
         // Noise must follow an intact reply: 1 to 8 bytes, none of them 0x47, which would look
         // like a packet start, or 'C', the boot prompt byte.
         const Packet tail(line.begin() + std::min(line.size(), r.size()), line.end());
         return Packet(line.begin(), line.begin() + std::min(line.size(), r.size())) == r && !tail.empty() &&
                tail.size() <= 8 && std::count(tail.begin(), tail.end(), 0x47) == 0 &&
                std::count(tail.begin(), tail.end(), 'C') == 0;
       }},
      {"duplicate", {Fault::kDuplicate},
       [](const Packet& r, const Packet& line) {
         Packet twice(r);
         twice.insert(twice.end(), r.begin(), r.end());
         return line == twice;
       }},
      {"drop", {Fault::kDrop}, [](const Packet&, const Packet& line) { return line.empty(); }},
      {"truncate", {Fault::kTruncate, 0, 5},
       [](const Packet& r, const Packet& line) { return line == Packet(r.begin(), r.begin() + 5); }},
      {"other sensor", {Fault::kSensor, 0, 0, 2},
       [](const Packet& r, const Packet& line) {
         // Only byte 2 changes, to sensor 2. Bytes 3..5 stay the same and the checksum is
         // recomputed.
         return line.size() == r.size() && line[2] == 0x02 && ChecksumOk(line) &&
                std::equal(r.begin() + 3, r.begin() + 6, line.begin() + 3);
       }},
  };
  // Each case uses echo value 10 + i, so bytes still arriving from an earlier case cannot match.
  // Raw collects until the line has been quiet for 150 ms.
  for (uint8_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Fault fault = cases[i].fault;
    sim_->SetFaultPlan([fault](const Packet&) { return fault; });
    line_->Send(MakeCommand(0x01, uint8_t(10 + i), 0));
    EXPECT_TRUE(cases[i].expect(with(reply, uint8_t(10 + i)), line_->Raw(150)));
  }

  // A late reply holds back none behind it.
  sim_->SetFaultPlan([](const Packet& command) {
    // Only command 30 is held for 400 ms, so 31, sent after it, must be answered first.
    return command[4] == 30 ? Fault{Fault::kDelay, 400} : Fault{};
  });
  const auto start = Clock::now();
  line_->Send(MakeCommand(0x01, 30, 0));
  line_->Send(MakeCommand(0x01, 31, 0));
  const auto first = line_->Reply(1000);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[4], 31);
  const auto late = line_->Reply(1000);
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)[4], 30);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(380));
}

TEST_F(SimTest, CommandFramingSurvivesNoiseAndSplits) {
  // Stray bytes, then a 0x47 whose length 3 is below 8, then 0xFF, all before a real command; its
  // echo value 6 must still come back.
  Packet noisy{0x00, 0x47, 0x03, 0xFF};
  Packet cmd = MakeCommand(0x01, 6, 0);
  noisy.insert(noisy.end(), cmd.begin(), cmd.end());
  line_->Send(noisy);
  auto r = line_->Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[4], 6);

  Packet split = MakeCommand(0x0C, 0, 1);
  // Sent in two writes 50 ms apart. The 0x0C reply carries the rate 115200 as a 32-bit value at
  // byte 12.
  line_->Send(Packet(split.begin(), split.begin() + 3));
  usleep(50 * 1000);
  line_->Send(Packet(split.begin() + 3, split.end()));
  r = line_->Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[3], 0x0C);
  EXPECT_EQ(U32(&(*r)[12]), 115200u);
}

TEST_F(SimTest, BootModeSendsPromptAndIgnoresCommands) {
  // In boot mode no reply arrives within 2.5 s. The 'C' prompts are not 0x47, so Next pushes them
  // into stray_, and at least two must appear. The command is still logged.
  sim_->SetBootMode(true);
  line_->Send(MakeCommand(0x01, 1, 0));
  EXPECT_FALSE(line_->Reply(2500));
  int prompts = 0;
  for (uint8_t b : line_->stray_) prompts += b == 'C';
  EXPECT_GE(prompts, 2);
  EXPECT_EQ(sim_->Commands().size(), 1u);
}

TEST_F(SimTest, StreamsRecordsWhileAcquiring) {
  // Argument 1 of command 0x26 starts acquisition and argument 0 stops it. Records of type 0x50
  // carry a sequence number at byte 12 that must rise by one. At least 20 of them and one 0xC2
  // packet must arrive within 1.5 s.
  sim_->SetStreamRate(50);
  ASSERT_EQ(line_->Transact(MakeCommand(0x26, 1, 0)).at(5), 0);
  int nemd = 0, ggad = 0;
  uint32_t lastSeq = 0;
  auto end = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < end) {
    auto p = line_->Next(1000);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[1] % 8, 0);
    EXPECT_EQ((*p)[2], 0x81);
    if ((*p)[3] == 0xC2) ++ggad;
    if ((*p)[3] != 0x50) continue;
    // Byte 31 holds the number of I/Q pairs, one per entry of the three-entry receive table.
    ASSERT_EQ((*p)[8 + 23], 3); // one pair per receive frequency
    uint32_t seq = U32(&(*p)[12]);
    if (nemd++ > 0) {
      EXPECT_EQ(seq, lastSeq + 1);
    }
    lastSeq = seq;
  }
  EXPECT_GE(nemd, 20);
  EXPECT_GE(ggad, 1);
  line_->Send(MakeCommand(0x26, 0, 0));
  EXPECT_TRUE(line_->Reply());
  EXPECT_FALSE(sim_->GetState().emRunning);
}

TEST_F(SimTest, OnTheStandReadingsAreKnownAndTheFerriteTargetShiftsThem) {
  sim_->SetStreamRate(100);
  std::mutex tapLock;
  std::vector<Packet> tapped;
  sim_->SetRecordTap([&](const std::vector<uint8_t>& r) {
    std::lock_guard<std::mutex> g(tapLock);
    tapped.push_back(r);
  });
  // The receive table entries times 30 Hz: 33, 99 and 299 give 990, 2970 and 8970.
  const double hz[] = {990, 2970, 8970}; // the default receive table, 30 Hz units
  std::vector<Packet> received;
  for (bool ferrite : {false, true}) {
    SCOPED_TRACE(ferrite);
    sim_->Modify([ferrite](tavsim::State& s) {
      s.stand = true;
      s.ferrite = ferrite;
    });
    ASSERT_EQ(line_->Transact(MakeCommand(0x26, 1, 0)).at(5), 0);
    for (int records = 0; records < 5;) {
      auto p = line_->Next(1000);
      ASSERT_TRUE(p);
      if ((*p)[3] != 0x50) continue;
      ++records;
      received.push_back(*p);
      ASSERT_EQ((*p)[8 + 23], 3);
      for (int i = 0; i < 3; ++i) {
        IQPair expected = tavsim::StandReading(hz[i]);
        if (ferrite) {
          const IQPair f = tavsim::FerriteResponse(hz[i]);
          expected = {expected.ip + f.ip, expected.qd + f.qd};
        }
        float ip, qd;
        std::memcpy(&ip, &(*p)[32 + 8 * i], 4);
        std::memcpy(&qd, &(*p)[36 + 8 * i], 4);
        EXPECT_EQ(ip, expected.ip) << i;
        EXPECT_EQ(qd, expected.qd) << i;
      }
    }
    line_->Send(MakeCommand(0x26, 0, 0));
    ASSERT_TRUE(line_->Reply());
  }
  // The tap saw every streamed record as it went out, and no reply.
  std::lock_guard<std::mutex> g(tapLock);
  for (const Packet& p : tapped) EXPECT_TRUE(p[2] & 0x80);
  for (const Packet& p : received) EXPECT_NE(std::find(tapped.begin(), tapped.end(), p), tapped.end());
}

TEST_F(SimTest, FirmwareImageArrivesInCheckedBlocks) {
  // 300 bytes in 112-byte blocks give 112, 112 and 76, so three blocks. The version string copied
  // to offset 150 is what the state must report once programming is done.
  Packet image(300);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  const char version[] = "VOVIZ.230501";
  std::memcpy(&image[150], version, sizeof version);
  auto sum = [](const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2) s += U16(p + i);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return uint16_t(~s);
  };
  uint16_t blocks = 3;
  auto progc = [&](uint16_t count) {
    // The announcement payload holds the block count, the whole image's checksum and the image
    // length, each as 16 bits low byte first.
    uint8_t pl[8] = {uint8_t(count), uint8_t(count >> 8)};
    uint16_t cs = sum(image.data(), image.size());
    pl[2] = uint8_t(cs);
    pl[3] = uint8_t(cs >> 8);
    pl[4] = uint8_t(image.size());
    pl[5] = uint8_t(image.size() >> 8);
    return MakeCommand(0x0F, 0, 0, pl, 8);
  };
  auto progd = [&](uint16_t block, bool corrupt) {
    // Block 3: off = 224 and n = min(112, 76) = 76. Its header is the block number, checksum,
    // length and two bytes 0xEE before the data; corrupt flips the checksum's low bit.
    size_t off = (block - 1) * 112u, n = std::min<size_t>(112, image.size() - off);
    uint16_t cs = sum(&image[off], n) ^ (corrupt ? 1 : 0);
    Packet pl{uint8_t(block), uint8_t(block >> 8), uint8_t(cs), uint8_t(cs >> 8), uint8_t(n), 0, 0xEE, 0xEE};
    pl.insert(pl.end(), image.begin() + ptrdiff_t(off), image.begin() + ptrdiff_t(off + n));
    return MakeCommand(0x0E, 0, 0, pl.data(), pl.size());
  };
  struct Step {
    Packet command;
    uint8_t status;
  } steps[] = {
      {progd(1, false), tavsim::kStatusProgLock},  // not announced
      {progc(blocks), 0},
      {progd(1, true), tavsim::kStatusChecksum},
      {progd(1, false), 0},
      {progd(1, false), 0},                        // repeat after a lost ACK
      {progd(3, false), tavsim::kStatusSequence},
      {progd(2, false), 0},
      {progd(3, false), 0},
      {progc(0), 0},
  };
  // Order matters: a block before the announcement is refused, block 1 sent twice is accepted, and
  // block 3 before block 2 is refused. An announcement of zero blocks ends programming.
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    Packet ack = line_->Transact(steps[i].command);
    ASSERT_GE(ack.size(), 8u);
    EXPECT_EQ(ack[5], steps[i].status);
  }
  tavsim::State s = sim_->GetState();
  EXPECT_TRUE(s.prog.done);
  EXPECT_EQ(s.prog.image, image);
  EXPECT_EQ(s.fwVersion, "VOVIZ.230501"); // now running the new image
}

// The emulator's command framing fed directly: a false start or a broken
// packet costs one byte at a time, and the commands behind it still come
// through; an incomplete packet waits until the line has been quiet.
TEST(SimFraming, SkipsByteByByteAndKeepsTheCommandsBehind) {
  using tavsim::CommandFramer;
  const Packet echo = MakeCommand(0x01, 1, 0);
  const Packet baud = MakeCommand(0x0C, 0, 2);
  Packet corrupt = echo;
  corrupt[6] ^= 1;
  auto part = [](const Packet& p, size_t from, size_t to) { return Packet(p.begin() + from, p.begin() + to); };
  // The first five bytes of the 0x0C command: enough to start a packet but not to finish it.
  const Packet head = part(baud, 0, 5);
  struct Case {
    const char* name;
    std::vector<Packet> chunks;
    bool quiet; // framed after the line has been quiet long enough
    std::vector<uint8_t> types;
    uint64_t rejected;
    bool tailKept;
  } cases[] = {
      {"clean", {echo}, false, {0x01}, 0, false},
      {"noise before", {{0x00, 0xFF, 0x13}, echo}, false, {0x01}, 3, false},
      {"length byte below 8", {{0x47, 0x03}, echo}, false, {0x01}, 2, false},
      {"wrong checksum", {corrupt, baud}, false, {0x0C}, 8, false},
      {"false start runs into commands", {{0x47, 0x0C, 0x01}, echo, baud}, false, {0x01, 0x0C}, 3, false},
      {"split in three", {part(echo, 0, 1), part(echo, 1, 4), part(echo, 4, 8)}, false, {0x01}, 0, false},
      {"incomplete tail waits", {echo, head}, false, {0x01}, 0, true},
      {"incomplete tail given up when quiet", {echo, head}, true, {0x01}, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFramer framer;
    const auto t0 = CommandFramer::Clock::now();
    for (const Packet& chunk : c.chunks) framer.Add(chunk.data(), chunk.size(), t0);
    std::vector<Packet> commands;
    uint64_t rejected = 0;
    // Passing t0 frames at once. Passing t0 + kQuietLimit acts as if the line had been quiet, so a
    // pending tail is dropped byte by byte (five bytes here) and Deadline returns to max.
    framer.Frame(c.quiet ? t0 + CommandFramer::kQuietLimit : t0,
                 [&](Packet p) { commands.push_back(std::move(p)); }, [&](uint8_t) { ++rejected; });
    std::vector<uint8_t> types;
    for (const Packet& p : commands) {
      types.push_back(p[3]);
      EXPECT_EQ(p, p[3] == 0x01 ? echo : baud);
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(rejected, c.rejected);
    EXPECT_EQ(framer.Deadline() != CommandFramer::Clock::time_point::max(), c.tailKept);
  }
}

TEST(SimProgram, PrintsPathFirstAndLinksIt) {
  std::string link = testing::TempDir() + "tavsim_link_" + std::to_string(getpid());
  // `sleep 1` keeps the emulator's input open about a second; with --until-eof it exits when that
  // input ends. Its first output line is the pty path, which the link must point to and the second
  // line must mention; the link is gone after exit.
  std::string command = "sleep 1 | " TAV_BIN_DIR "/tavsim --until-eof --link " + link;
  FILE* f = popen(command.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char first[256] = {}, second[256] = {};
  ASSERT_NE(fgets(first, sizeof first, f), nullptr);
  ASSERT_NE(fgets(second, sizeof second, f), nullptr);
  std::string path(first, strcspn(first, "\n"));
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u);
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(path, target);
  EXPECT_NE(std::string(second).find(path), std::string::npos);
  EXPECT_EQ(pclose(f), 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0); // removed at exit
}

TEST(SimProgram, KeyFTogglesTheFerriteTarget) {
  // The 'f' keys toggle the target: the first places it and the second removes it. The 'x' between
  // them adds no line of its own, and the emulator stops at end of input.
  FILE* f = popen("(printf f; sleep 0.3; printf xf) | " TAV_BIN_DIR "/tavsim --stand --keys --until-eof", "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, f) != nullptr) out += chunk;
  EXPECT_EQ(pclose(f), 0);
  EXPECT_NE(out.find(", on the stand)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tavsim: ferrite target placed\ntavsim: ferrite target removed\ntavsim: stopped\n"),
            std::string::npos)
      << out;
}

} // namespace
