// Firmware programming (Firware) through the library as clients load it,
// against the emulated instrument on a pseudo-terminal: the image goes out in
// PROGC/PROGD steps that the emulator checks and rebuilds.
#include "instrument/firmware.h"
#include "instrument/tav.h"
#include "protocol/tavprotocol.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "wctav_library.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// The library's export unit defines ITAV's special members; an instrument
// object made in-process from tavcore needs them here.
ITAV::ITAV() = default;
ITAV::ITAV(const ITAV&) = default;
ITAV& ITAV::operator=(const ITAV&) = default;
ITAV::~ITAV() = default;

namespace tav {
namespace {

using Packet = std::vector<uint8_t>;
using test::TempDir;
using test::WcTAV32Library;

constexpr uint8_t kPROGD = 0x0E, kPROGC = 0x0F, kCFG = 0x0A, kRT = 0x27, kCMD2B = 0x2B, kGFWVERSION = 0x0B;
constexpr uint8_t kDelete = 0x03, kCoreUnlock = 0x04;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return U16(p) | (uint32_t(U16(p + 2)) << 16); }

// The one's-complement sum, written apart from the library's.
uint16_t Sum(const std::string& bytes, size_t length) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < length; i += 2) s += uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8);
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return uint16_t(~s);
}

// size pseudo-random bytes with mark inside (when it fits).
std::string MakeImage(size_t size, const std::string& mark = "VOVIZ.240101", uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::string image(size, '\0');
  for (char& c : image) c = char(random());
  if (mark.size() <= size) image.replace(size / 3, mark.size(), mark);
  return image;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class Firmware : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Ok()) << lib.Path() << ": " << WcTAV32Library::Error();
    Create();
  }
  void TearDown() override {
    if (tav != nullptr) lib.Destroy(tav);
  }

  void Create() {
    testing::internal::CaptureStdout();
    tav = lib.Create();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(tav, nullptr);
  }

  // A fresh instrument object on a fresh emulator running that version,
  // its line paced at baud (0: not paced).
  void Connect(const std::string& version = "VOVIZ.230101", uint32_t baud = 0) {
    if (tav->IsConnected()) {
      tav->DisConnect();
      Create();
    }
    tavsim::Instrument::Options options;
    options.baud = baud;
    sim = std::make_unique<tavsim::Instrument>(options);
    sim->Modify([&](tavsim::State& s) { s.fwVersion = version; });
    ASSERT_TRUE(sim->Start());
    ASSERT_EQ(tav->Connect(sim->PortPath().c_str()), 0);
    sim->ClearCommands();
  }

  // Firware on path; its console text lands in out.
  int Program(const std::string& path) {
    testing::internal::CaptureStdout();
    const int r = tav->Firware(path.c_str());
    out = testing::internal::GetCapturedStdout();
    return r;
  }

  std::vector<Packet> Sent(uint8_t type) {
    std::vector<Packet> found;
    for (const Packet& c : sim->Commands())
      if (c[3] == type) found.push_back(c);
    return found;
  }
  // Block numbers of the PROGD commands, in order.
  std::vector<uint16_t> BlocksSent() {
    std::vector<uint16_t> blocks;
    for (const Packet& c : Sent(kPROGD)) blocks.push_back(U16(&c[8]));
    return blocks;
  }
  bool SetsDeleted() {
    for (const Packet& c : Sent(kCFG))
      if (c[4] == kDelete && c[5] == 255) return true;
    return false;
  }

  WcTAV32Library lib{TAV_BIN_DIR};
  ITAV* tav = nullptr;
  std::unique_ptr<tavsim::Instrument> sim;
  TempDir dir;
  std::string out;
};

TEST(FirmwareVersion, KindTagVersionAndName) {
  struct Case {
    const char* text;
    const char* tag; // null: none
    long version;
    const char* name;
  } cases[] = {
      {"RURURA.230101", "RURURA.", 230101, "RURURA"}, // the 6-letter tags do not match it
      {"VOVIZ.220725", "VOVIZ.", 220725, "VOVIZ"},
      {"VERIR.221231-rc", "VERIR.", 221231, "VERIR"},
      {"ARMPQ.", "ARMPQ.", 0, "ARMPQ"},
      {"VOVIZ", nullptr, 0, ""},
      {"RURURA", nullptr, 0, ""},
      {"", nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InstalledFirmware f = ParseFirmwareVersion(c.text);
    if (c.tag == nullptr) {
      EXPECT_EQ(f.tag, nullptr);
      continue;
    }
    ASSERT_NE(f.tag, nullptr);
    EXPECT_STREQ(f.tag, c.tag);
    EXPECT_EQ(f.version, c.version);
    EXPECT_EQ(f.name, c.name);
  }
}

// One and two blocks, and the stepped-frequency kind: the whole sequence as
// the sensor sees it, and the image it rebuilds.
TEST_F(Firmware, ImageGoesOutInBlocksOf112AndIsRebuilt) {
  struct Case {
    const char* version;
    size_t size;
    const char* mark;
    std::vector<size_t> blockBytes;
    const char* newVersion; // what the sensor runs afterwards
  } cases[] = {
      {"VOVIZ.230101", 112, "VOVIZ.240101", {112}, "VOVIZ.240101"},
      {"VOVIZ.230101", 113, "VOVIZ.240101", {112, 1}, "VOVIZ.240101"},
      {"RURURA.230101", 300, "RURURA.240202", {112, 112, 76}, "RURURA.240202"},
      {"RURURA.230101", 300, "RURURA", {112, 112, 76}, "RURURA.230101"}, // no digits: the version stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.size));
    Connect(c.version);
    const std::string image = MakeImage(c.size, c.mark);
    ASSERT_EQ(Program(dir.Write("fw.img", image)), 0) << out;

    const auto commands = sim->Commands();
    ASSERT_EQ(commands.size(), 6 + c.blockBytes.size());
    EXPECT_EQ(commands[0][3], kGFWVERSION);
    EXPECT_EQ(commands[1][3], kRT); // relay of port 2 off
    EXPECT_EQ(commands[1][4], 0);
    EXPECT_EQ(commands[1][5], 2);
    EXPECT_EQ(commands[2][3], kRT); // and of port 4
    EXPECT_EQ(commands[2][5], 4);
    EXPECT_EQ(commands[3][3], kCMD2B);
    EXPECT_EQ(commands[3][4], 0);
    const Packet& announce = commands[4];
    ASSERT_EQ(announce[3], kPROGC);
    EXPECT_EQ(U16(&announce[8]), c.blockBytes.size());
    EXPECT_EQ(U16(&announce[10]), Sum(image, image.size()));
    EXPECT_EQ(U32(&announce[12]), c.size);
    for (size_t b = 0; b < c.blockBytes.size(); ++b) {
      const Packet& block = commands[5 + b];
      ASSERT_EQ(block[3], kPROGD);
      EXPECT_EQ(block[1], 16 + c.blockBytes[b]);
      EXPECT_EQ(U16(&block[8]), b + 1);
      EXPECT_EQ(U16(&block[12]), c.blockBytes[b]);
      EXPECT_EQ(U16(&block[14]), 0xEEEE);
      EXPECT_EQ(U16(&block[10]), Sum(image.substr(b * 112, c.blockBytes[b]), c.blockBytes[b]));
    }
    const Packet finish = Sent(kPROGC).back();
    EXPECT_EQ(U16(&finish[8]), 0);
    EXPECT_EQ(U16(&finish[10]), Sum(image, image.size()));
    EXPECT_EQ(U32(&finish[12]), c.size);

    const tavsim::State s = sim->GetState();
    EXPECT_TRUE(s.prog.done);
    EXPECT_EQ(std::string(s.prog.image.begin(), s.prog.image.end()), image);
    EXPECT_EQ(s.fwVersion, c.newVersion);
    EXPECT_NE(out.find("\rLoading " + dir.File("fw.img") + " ...          \n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("... [100%]  \r\r" + std::string(57, ' ') + "\n\r")) << out;
  }
}

// The flat function works on the object createTAVObject made last.
TEST_F(Firmware, FlatFirwareProgramsThroughTheCurrentObject) {
  auto* flat = lib.Function<int(const char*)>("_Z7FirwarePKc"); // Firware(const char*)
  ASSERT_NE(flat, nullptr);
  Connect();
  const std::string image = MakeImage(500);
  const std::string path = dir.Write("fw.img", image);
  testing::internal::CaptureStdout();
  EXPECT_EQ(flat(path.c_str()), 0);
  out = testing::internal::GetCapturedStdout();
  const tavsim::State s = sim->GetState();
  EXPECT_EQ(std::string(s.prog.image.begin(), s.prog.image.end()), image) << out;
}

// A line paced as a serial cable still carries every byte, in order, both
// ways (how long it takes is the benchmark's business).
TEST_F(Firmware, PacedLineCarriesTheWholeImage) {
  Connect("VOVIZ.230101", 1000000);
  const std::string image = MakeImage(20 * 112 + 5);
  ASSERT_EQ(Program(dir.Write("fw.img", image)), 0) << out;
  const tavsim::State s = sim->GetState();
  EXPECT_EQ(std::string(s.prog.image.begin(), s.prog.image.end()), image);
  EXPECT_EQ(BlocksSent().size(), 21u);
}

// Firmware before 220726 sums only the first (size mod 65536) bytes of the
// image and loses its configuration sets after programming.
TEST_F(Firmware, OldFirmwareGetsTheShortChecksumAndItsSetsDeleted) {
  const std::string image = MakeImage(70000);
  struct Case {
    const char* version;
    size_t summed;
    bool deleted;
  } cases[] = {
      {"VOVIZ.220725", 70000 % 65536, true},
      {"VOVIZ.220726", 70000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Connect(c.version);
    ASSERT_EQ(Program(dir.Write("fw.img", image)), 0) << out;
    EXPECT_EQ(U16(&Sent(kPROGC).front()[10]), Sum(image, c.summed));
    EXPECT_TRUE(sim->GetState().prog.done);
    const auto commands = sim->Commands();
    const size_t n = commands.size();
    ASSERT_GE(n, 3u);
    if (c.deleted) {
      EXPECT_EQ(commands[n - 3][3], kPROGC); // the finish, then the deletion
      EXPECT_EQ(commands[n - 2][4], kCoreUnlock);
      EXPECT_EQ(commands[n - 1][4], kDelete);
      EXPECT_EQ(commands[n - 1][5], 255);
    } else {
      EXPECT_EQ(commands[n - 1][3], kPROGC);
      EXPECT_FALSE(SetsDeleted());
    }
  }
}

TEST_F(Firmware, ProgressIsPrintedOnlyWhenThePercentageChanges) {
  Connect();
  constexpr size_t kBlocks = 250;
  ASSERT_EQ(Program(dir.Write("fw.img", MakeImage(kBlocks * 112))), 0) << out;
  std::vector<unsigned> expected;
  for (size_t k = 1; k <= kBlocks; ++k)
    if (expected.empty() || expected.back() != k * 100 / kBlocks) expected.push_back(unsigned(k * 100 / kBlocks));
  EXPECT_EQ(Count(out, "... ["), expected.size()); // 101: 0% to 100%
  EXPECT_EQ(Count(out, "... [ 0%]  \r"), 1u);
  EXPECT_EQ(Count(out, "\r\t Updating block: "), kBlocks);
  EXPECT_NE(out.find("\r\t Updating block:  250  ... [100%]  \r"), std::string::npos);
}

// Blocks that fail: silently resent, the first block as any other; a block
// that fails every try stops the transfer with the line for its cause, and no
// later block is sent past the gap. The result is the block's failure, not
// the finish's refusal that follows from the gap.
TEST_F(Firmware, FailingBlocks) {
  constexpr int kDamaged = tavsim::kStatusChecksum;
  const std::string tries1 = "\r\t Updating block:    1  \r\t Updating block:    1  \r\t Updating block:    1  ";
  const std::string tries3 = "\r\t Updating block:    3  \r\t Updating block:    3  \r\t Updating block:    3  ";
  struct Case {
    const char* name;
    uint16_t block;
    int times;
    int status;
    int result;
    std::vector<uint16_t> blocks; // PROGD sent, in order
    std::vector<std::string> lines;
  } cases[] = {
      {"damaged once", 3, 1, kDamaged, 0, {1, 2, 3, 3, 4, 5}, {}},
      {"lost once", 3, 1, tavsim::kNoAnswer, 0, {1, 2, 3, 3, 4, 5}, {}},
      {"first block damaged once", 1, 1, kDamaged, 0, {1, 1, 2, 3, 4, 5}, {}},
      {"first block damaged twice", 1, 2, kDamaged, 0, {1, 1, 1, 2, 3, 4, 5}, {}},
      {"damaged on every try",
       3,
       3,
       kDamaged,
       100 + kDamaged,
       {1, 2, 3, 3, 3},
       {tries3 + "\n\r\t Sensor1: returned Error=254\n\r\n\r\t Block 3 failed 3 times - programming stopped\n\r",
        "\n\r\t Flashing Returned Error codes: RetErr=0, paramE=12 ... \r\nProgramming ERROR: 12\n\r"}},
      {"first block, every try",
       1,
       3,
       kDamaged,
       100 + kDamaged,
       {1, 1, 1},
       {tries1 + "\n\r\t Sensor1: returned Error=254\n\r\n\r\t Block 1 failed 3 times - programming stopped\n\r"}},
  };
  const std::string image = MakeImage(5 * 112);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    sim->FailBlock(c.block, c.times, c.status);
    EXPECT_EQ(Program(dir.Write("fw.img", image)), c.result) << out;
    EXPECT_EQ(BlocksSent(), c.blocks) << out;
    EXPECT_EQ(Sent(kPROGC).size(), 2u); // the finish comes in every case
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    const tavsim::State s = sim->GetState();
    EXPECT_EQ(s.prog.done, c.result == 0);
    if (c.result == 0) {
      EXPECT_EQ(std::string(s.prog.image.begin(), s.prog.image.end()), image);
      EXPECT_EQ(out.find("Error"), std::string::npos) << out;
      EXPECT_TRUE(out.ends_with("... [100%]  \r\r" + std::string(57, ' ') + "\n\r")) << out;
    } else {
      EXPECT_EQ(Count(out, " failed 3 times"), 1u) << out; // reported once, at the third try
    }
  }
}

// Blocks that get no answer, on an instrument object of this process whose
// reply waits are shortened: the time-out line byte for byte, result 1.
class FirmwareNoAnswer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(tav.Connect(sim.PortPath().c_str()), 0);
    sim.ClearCommands();
    TAVPROTOCOL::SetReplyWaitCeiling(300);
  }
  void TearDown() override { TAVPROTOCOL::SetReplyWaitCeiling(0); }

  int Program(const std::string& path) {
    testing::internal::CaptureStdout();
    const int r = tav.Firware(path.c_str());
    out = testing::internal::GetCapturedStdout();
    return r;
  }
  std::vector<uint16_t> BlocksSent() {
    std::vector<uint16_t> blocks;
    for (const Packet& c : sim.Commands())
      if (c[3] == kPROGD) blocks.push_back(U16(&c[8]));
    return blocks;
  }

  tavsim::Instrument sim;
  tav::TAV tav;
  TempDir dir;
  std::string out;
};

TEST_F(FirmwareNoAnswer, TimeOutStopsTheTransferWithItsLine) {
  const std::string timeout = "\n\r\t Execution Timeout Error - No programming for ID 1\n\r";
  const std::string tries1 = "\r\t Updating block:    1  \r\t Updating block:    1  \r\t Updating block:    1  ";
  const std::string tries3 = "\r\t Updating block:    3  \r\t Updating block:    3  \r\t Updating block:    3  ";
  struct Case {
    const char* name;
    std::function<void(tavsim::Instrument&)> fault;
    std::vector<uint16_t> blocks;
    std::string text; // the end of the console text
  } cases[] = {
      {"first block lost on every try",
       [](tavsim::Instrument& s) { s.FailBlock(1, 3, tavsim::kNoAnswer); },
       {1, 1, 1},
       tries1 + timeout + "\n\r\t Block 1 failed 3 times - programming stopped\n\r" +
           "\n\r\t Flashing Returned Error codes: RetErr=0, paramE=12 ... \r\nProgramming ERROR: 12\n\r"},
      {"third block lost on every try",
       [](tavsim::Instrument& s) { s.FailBlock(3, 3, tavsim::kNoAnswer); },
       {1, 2, 3, 3, 3},
       tries3 + timeout + "\n\r\t Block 3 failed 3 times - programming stopped\n\r" +
           "\n\r\t Flashing Returned Error codes: RetErr=0, paramE=12 ... \r\nProgramming ERROR: 12\n\r"},
      // Version, two relays, 0x2B, announcement, blocks 1 and 2: then the
      // cable is pulled.
      {"line dead after the second block",
       [](tavsim::Instrument& s) { s.SilentAfter(7); },
       {1, 2, 3, 3, 3},
       tries3 + timeout + "\n\r\t Block 3 failed 3 times - programming stopped\n\r" +
           "\n\r\t Flashing Returned Error codes: RetErr=-1, paramE=0 ... Timeout Error\n\r"},
  };
  const std::string image = MakeImage(5 * 112);
  const std::string path = dir.Write("fw.img", image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.ClearCommands();
    c.fault(sim);
    EXPECT_EQ(Program(path), 1) << out;
    sim.SilentAfter(-1);
    EXPECT_EQ(BlocksSent(), c.blocks) << out;
    EXPECT_TRUE(out.ends_with(c.text)) << out;
    EXPECT_EQ(Count(out, "Execution Timeout Error"), 1u) << out;
    EXPECT_FALSE(sim.GetState().prog.done);
  }

  // The first block lost once: sent again, and the whole image goes in.
  sim.ClearCommands();
  sim.FailBlock(1, 1, tavsim::kNoAnswer);
  EXPECT_EQ(Program(path), 0) << out;
  EXPECT_EQ(BlocksSent(), (std::vector<uint16_t>{1, 1, 2, 3, 4, 5})) << out;
  const tavsim::State s = sim.GetState();
  EXPECT_TRUE(s.prog.done);
  EXPECT_EQ(std::string(s.prog.image.begin(), s.prog.image.end()), image);
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

// The finish refused: reported, and never a result of 0; old firmware keeps
// its sets.
TEST_F(Firmware, RefusedFinish) {
  struct Case {
    const char* version;
    uint8_t status;
    int result;
    const char* text;
  } cases[] = {
      {"VOVIZ.230101", 10, 110, "RetErr=0, paramE=10 ... \r\nFile Checksum Error\n\r"},
      {"VOVIZ.220725", 10, 110, "RetErr=0, paramE=10 ... \r\nFile Checksum Error\n\r"},
      {"VOVIZ.230101", 254, 354, "RetErr=0, paramE=-2 ... \r\nChecksum Error\n\r"},
      {"VOVIZ.230101", 255, 355, "RetErr=0, paramE=-1 ... \r\nUnrecognized command\n\r"},
      {"VOVIZ.230101", 101, 201, "RetErr=0, paramE=101 ... \r\nProgramming ERROR: 101\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.status));
    Connect(c.version);
    sim->FailFinish(c.status);
    EXPECT_EQ(Program(dir.Write("fw.img", MakeImage(400))), c.result) << out;
    EXPECT_NE(out.find(std::string("\n\r\t Flashing Returned Error codes: ") + c.text), std::string::npos) << out;
    EXPECT_FALSE(SetsDeleted());
    EXPECT_FALSE(sim->GetState().prog.done);
  }
}

// Statuses that a resend cannot mend are shown once each (a repeat of the
// last one is not shown again) and the transfer goes on; so does a refused
// announcement.
TEST_F(Firmware, StatusLinesOfAnnouncementAndBlocks) {
  Connect();
  // Replies only: the sensor stores every block.
  sim->SetReplyFilter([](const Packet& command, Packet& reply) {
    static const std::pair<uint16_t, uint8_t> blockStatus[] = {{2, 12}, {3, 12}, {4, 11}, {5, 12}, {6, 77}};
    if (command[3] == kPROGC && U16(&command[8]) > 0) reply[5] = 11;
    if (command[3] == kPROGD)
      for (auto [block, status] : blockStatus)
        if (U16(&command[8]) == block) reply[5] = status;
    return true;
  });
  ASSERT_EQ(Program(dir.Write("fw.img", MakeImage(7 * 112))), 0) << out;
  EXPECT_EQ(BlocksSent(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7}));
  const std::string lines[] = {
      "\n\r\t TavCmd Lock Error - No programming for ID 1\n\r",
      "\r\t Updating block:    2  \r\n TavCmd Sequence Error - No programming for ID 1\n"
      "\r\t Updating block:    3  \r\t Updating block:    4  \r\n TavCmd Lock Error - No programming for ID 1\n"
      "\r\t Updating block:    5  \r\n TavCmd Sequence Error - No programming for ID 1\n"
      "\r\t Updating block:    6  \r\n Reprogramming Sensor RetErr=0, ParamE:77\n",
  };
  for (const std::string& line : lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// Bad images send nothing; an image of another kind sends nothing but the
// version request.
TEST_F(Firmware, BadImagesSendNothing) {
  Connect();
  dir.Write("empty.img", "");
  std::filesystem::create_directory(dir.File("folder.img"));
  ASSERT_EQ(mkfifo(dir.File("fifo.img").c_str(), 0600), 0); // would block a reader
  dir.Write("locked.img", MakeImage(300));
  chmod(dir.File("locked.img").c_str(), 0);
  dir.Write("huge.img", "");
  std::filesystem::resize_file(dir.File("huge.img"), 40u << 20); // sparse: no disk taken
  dir.Write("other.img", MakeImage(300, "VERIR.240101"));
  struct Case {
    std::string path;
    int result;
    bool versionAsked;
  } cases[] = {
      {dir.File("missing.img"), 101, false},
      {dir.File("empty.img"), 101, false},
      {dir.File("folder.img"), 101, false},
      {dir.File("fifo.img"), 101, false},
      {dir.File("huge.img"), 101, false},
      {"", 101, false},
      {dir.File("other.img"), 102, true},
  };
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sim->ClearCommands();
    EXPECT_EQ(Program(c.path), c.result) << out;
    const auto commands = sim->Commands();
    ASSERT_EQ(commands.size(), c.versionAsked ? 1u : 0u);
    if (c.versionAsked) {
      EXPECT_EQ(commands[0][3], kGFWVERSION);
    }
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 8 * 1024) << "kB"; // the 40 MiB image is never read
  if (geteuid() != 0) { // root reads any file
    sim->ClearCommands();
    EXPECT_EQ(Program(dir.File("locked.img")), TAV_ERR_IMAGE);
    EXPECT_TRUE(sim->Commands().empty());
  }
  EXPECT_EQ(Program(dir.File("other.img")), TAV_ERR_IMAGE_KIND);
  EXPECT_NE(out.find("is not VOVIZ firmware"), std::string::npos) << out;

  // A sensor whose version text names no known kind takes no image.
  Connect("TAV-9.1");
  EXPECT_EQ(Program(dir.Write("fw.img", MakeImage(300))), 102);
  EXPECT_EQ(sim->Commands().size(), 1u);
}

} // namespace
} // namespace tav
