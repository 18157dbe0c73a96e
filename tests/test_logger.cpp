// Survey logging: file names and suffixes, line formats, pause and marks,
// the time-series file, and buffers going back to the pool.
#include "instrument/datalogger.h"
#include "platform/clock.h"
#include "stream_packet.h"
#include "temp_dir.h"
#include "transport/ffq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tav {
namespace {

using test::MakeNEMD;
using test::ReadBytes;
using test::StreamPacket;
using test::TempDir;

// The logger between the logging queue ("qC4") and the receive pool ("qCR").
class LoggerRig {
public:
  // Number of packet buffers the rig owns; Feed and the long run take the pool being back at
  // exactly this count as proof that the logger returned every buffer it was handed.
  static constexpr uint16_t kBuffers = 70;

  // One block of kBuffers slices of kPacketBufferSize bytes each; the pool holds pointers into it,
  // so block_ must stay alive while the queues pass those pointers around.
  LoggerRig() : block_(std::make_unique<uint8_t[]>(size_t(kBuffers) * kPacketBufferSize)) {
    // Both queues are initialised for all kBuffers buffers, the same number the long run may have
    // queued at once.
    pool.Init(kBuffers);
    in.Init(kBuffers);
    for (uint16_t i = 0; i < kBuffers; ++i) pool.Push(block_.get() + size_t(i) * kPacketBufferSize);
    // The logger takes filled buffers from in and pushes them back onto pool once handled; linking
    // comes before Start, which returns 0 on success.
    logger.Link(&in, &pool);
    EXPECT_EQ(logger.Start(), 0);
  }

  // Queues one packet and waits until the logger has returned its buffer:
  // its line is then written and flushed.
  void Feed(const StreamPacket& p) {
    // Every earlier Feed waited until all buffers were back, so the pool is full here and a buffer
    // is available.
    uint8_t* buffer = pool.Pop(0);
    ASSERT_NE(buffer, nullptr);
    // The whole buffer is copied, so bytes past the packet's length are the StreamPacket's own,
    // not leftovers from an earlier Feed.
    std::memcpy(buffer, p.bytes, kPacketBufferSize);
    in.Push(buffer);
    // Ten-second limit: a logger that keeps a buffer makes the assertion below fail instead of
    // hanging the test.
    const uint64_t deadline = platform::TickMs() + 10000;
    while (pool.Count() != kBuffers && platform::TickMs() < deadline) platform::SleepMs(1);
    ASSERT_EQ(pool.Count(), kBuffers) << "the logger kept a buffer";
  }

  // LogOpen with its console line swallowed.
  int Open(const std::string& base, const LogOptions* options = nullptr) {
    // What LogOpen prints is kept in opened, where tests check the "opening file:" line or the
    // system's error text.
    testing::internal::CaptureStdout();
    const int r = logger.LogOpen(base.c_str(), options);
    opened = testing::internal::GetCapturedStdout();
    return r;
  }

  // pool holds the free buffers the logger returns; in carries filled buffers to the logger.
  FFQ pool{"qCR"};
  FFQ in{"qC4"};
  DataLogger logger;
  // Text printed by the most recent Open call.
  std::string opened;

private:
  std::unique_ptr<uint8_t[]> block_;
};

// In the em file its part reads "1,3,0.5,7,1.250,0.100,0.200,": 3 from byte 14, 0.5 from the float
// at 8, 7 from the word at 0, then the floats at 4, 16 and 20 with three decimals.
StreamPacket TACDPacket() {
  StreamPacket p(TACD::kType, 32);
  p.U32(0, 7).F32(4, 1.25f).F32(8, 0.5f).U16(12, 0).U8(14, 3).U8(15, 1).F32(16, 0.1f).F32(20, 0.2f);
  return p.Seal();
}

// Its fields follow the TACD ones on the same em line, 1.000 to 4.000 from the floats at 8 to 20,
// and the line ends with "\r\n".
StreamPacket UEMDPacket() {
  StreamPacket p(UEMD::kType, 32);
  p.U32(0, 9).U8(7, 2).F32(8, 1).F32(12, 2).F32(16, 3).F32(20, 4);
  return p.Seal();
}

// Rounds the 16 bytes plus the text up to a multiple of 8: "A\r\nB" has 4 characters, so (16 + 4 +
// 7) / 8 * 8 = 24, the 24 bytes later counted in BytesLogged. In the side file its CR and LF come
// out as dots, "A..B".
StreamPacket RTDPacket(const std::string& text) {
  StreamPacket p(RTD::kType, uint8_t((16 + text.size() + 7) / 8 * 8));
  p.U32(0, 5).U16(4, 7).U8(6, 1).U8(7, uint8_t(text.size())).Text(8, text);
  return p.Seal();
}

// Its line follows the header columns ID, Seq, Line, Mark, EmSt, mdtm, PwLn, then the pairs: the
// float set at 16 is the PwLn value 2.500, 1000 the mdtm value, and the line begins rather than
// ends with "\n". BytesLogged counts it as 40 bytes.
StreamPacket NEMDPacket(uint32_t sequence = 42) {
  const float ip[1] = {1.5f}, qd[1] = {-1.5f};
  StreamPacket p = MakeNEMD(1000, sequence, 1, ip, qd);
  p.F32(16, 2.5f);
  return p.Seal();
}

// Shared with the locale test. Measurement kinds go to _em.csv, text records and kinds with no
// other file to _gps.csv, kinds outside the filter to neither.
void ExpectRecordLinesInTheirFiles() {
  TempDir dir;
  LoggerRig rig;
  const std::string base = dir.File("survey");
  ASSERT_EQ(rig.Open(base), 0);
  // Only the _em.csv name is announced, though a _gps.csv file is opened with it.
  EXPECT_EQ(rig.opened, "opening file:" + base + "_em.csv\n");
  rig.Feed(NEMDPacket());
  rig.Feed(TACDPacket());
  rig.Feed(UEMDPacket());
  rig.Feed(RTDPacket("A\r\nB"));
  rig.Feed(StreamPacket(TSD::kType, 16).Seal());        // no time series: side file
  rig.Feed(StreamPacket(0x2E, 24).Seal());              // debug kind: side file
  rig.Feed(StreamPacket(GGAD::kType, 56).Seal());       // not in the filter
  rig.Feed(StreamPacket(NEMD::kType, 8).Seal());        // too short
  EXPECT_EQ(rig.logger.LogClose(), 0);

  // The TACD and UEMD parts begin with no newline, so they continue the NEMD line; the UEMD part
  // ends it with "\r\n".
  EXPECT_EQ(ReadBytes(base + "_em.csv"),
            "\n 1,   42,0,0,255,1000,     2.500,1.500,-1.500,"
            " 1,3,0.5,7,1.250,0.100,0.200,"
            " 1, 9, 255, 1.000, 2.000, 3.000, 4.000, \r\n");
  // A side-file line for a kind without its own format is its kind in decimal and its length: 0x2E
  // gives "46,24".
  EXPECT_EQ(ReadBytes(base + "_gps.csv"), "101,    7,0,5,4,A..B\n35,16\n46,24\n");
  // 40 + 32 + 32 + 24 + 16 + 24 + 56 = 224: the GGAD record outside the filter counts though
  // nothing is written for it, while the 8-byte NEMD that is too short does not count.
  EXPECT_EQ(rig.logger.BytesLogged(), 40u + 32 + 32 + 24 + 16 + 24 + 56);
  EXPECT_EQ(rig.logger.WriteErrors(), 0u);
}

// Shared with the locale test. No LogOpen is needed: the time-series file opens on its own.
void ExpectTimeSeriesLines() {
  TempDir dir;
  LoggerRig rig;
  const std::string base = dir.File("ts");
  // Creates base + ".ts.csv".
  ASSERT_EQ(rig.logger.TSLogOpen(base.c_str()), 0);
  StreamPacket block(TSD::kType, 40);
  // Byte 7 gives three samples, two floats each. Values come out as whole numbers twelve wide,
  // rounded half to even as printf's "%.0f" rounds: 1.5 gives 2 but -2.5 gives -2, 123456.75 gives
  // 123457, and -0.25 and -0.0 print as -0.
  block.U8(7, 3).F32(8, 1.5f).F32(12, -2.5f).F32(16, 123456.75f).F32(20, -0.25f).F32(24, 0.0f).F32(28, -0.0f);
  rig.Feed(block.Seal());
  rig.logger.TSLogClose();
  EXPECT_EQ(ReadBytes(base + ".ts.csv"), "           2,           -2, 0 \n"
                                         "      123457,           -0, 1 \n"
                                         "           0,           -0, 2 \n");
}

TEST(DataLogger, RecordLinesInTheirFiles) { ExpectRecordLinesInTheirFiles(); }

// A record that does not decode writes no line (its length still counts as
// logged); the next one is logged as usual.
TEST(DataLogger, RecordThatDoesNotDecodeWritesNothing) {
  TempDir dir;
  LoggerRig rig;
  const std::string base = dir.File("bad");
  ASSERT_EQ(rig.Open(base), 0);
  StreamPacket bad = NEMDPacket(1);
  bad.bytes[0] = 0; // wrong start byte
  // Anything the logger prints about the rejected record is captured and dropped.
  testing::internal::CaptureStdout();
  rig.Feed(bad);
  testing::internal::GetCapturedStdout();
  rig.Feed(NEMDPacket(2));
  EXPECT_EQ(rig.logger.LogClose(), 0);
  // Only the second record's line is there, and the side file stays empty, so the rejected record
  // went nowhere.
  EXPECT_EQ(ReadBytes(base + "_em.csv"), "\n 1,    2,0,0,255,1000,     2.500,1.500,-1.500,");
  EXPECT_EQ(ReadBytes(base + "_gps.csv"), "");
  // 80 = two 40-byte records: the rejected one still counts as logged.
  EXPECT_EQ(rig.logger.BytesLogged(), 80u);
}

// Every number in every log file is written the same under a decimal-comma
// locale as under "C".
TEST(DataLogger, LinesDoNotDependOnTheLocale) {
  // Runs once under the starting locale, so this part is checked even when the test is skipped
  // below.
  ExpectTimeSeriesLines();
  // A copy, because the string setlocale returns may be overwritten by the next setlocale call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Systems spell this locale either way; with neither installed the test is skipped.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.utf8") == nullptr)
    GTEST_SKIP() << "no decimal-comma locale installed (scripts/deps.sh makes de_DE.UTF-8)";
  char probe[16];
  // Confirms printf itself now writes a comma; otherwise matching output would prove nothing.
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5") << "the locale should use a decimal comma";
  ExpectRecordLinesInTheirFiles();
  ExpectTimeSeriesLines();
  // An ASSERT failing inside a helper only returns from that helper, so this restore still runs.
  std::setlocale(LC_ALL, saved.c_str());
}

// Pair values are printed exactly as "%.3f" prints them.
TEST(DataLogger, PairValuesAsPrintfPrintsThem) {
  // Near-halfway cases at the third decimal such as 0.0005 and 1.0005, signed zeros, huge
  // magnitudes up to ±3.4e38, a subnormal (1e-40), infinities and NaN.
  std::vector<float> values = {0.0625f,  -0.0625f, 0.0005f, -0.0001f, -0.0f,     0.0f,    1.0005f,  123.4565f,
                               2.5e-3f,  999.9995f, 1e10f,  -3.4e38f, 3.4e38f,   1e-40f,  16777216.0f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), 9.2233720e15f, 9.0071993e15f};
  // Fixed seed, so every run checks the same values.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> small(-2000.0f, 2000.0f);
  std::uniform_int_distribution<uint32_t> bits;
  // Two values per pass after the 20 listed gives exactly 400: ten packets of 20 pairs.
  while (values.size() < 400) {
    values.push_back(small(random));
    // Random 32-bit patterns read as floats also give NaNs, infinities and subnormals of either
    // sign.
    uint32_t b = bits(random);
    float any;
    std::memcpy(&any, &b, sizeof any);
    values.push_back(any);
  }
  TempDir dir;
  LoggerRig rig;
  ASSERT_EQ(rig.Open(dir.File("v")), 0);
  std::string expected;
  // Each packet takes 40 consecutive values, even ones as ip and odd ones as qd; its sequence is
  // the index of its first value.
  for (size_t at = 0; at < values.size(); at += 40) {
    float ip[20], qd[20];
    for (int i = 0; i < 20; ++i) {
      ip[i] = values[at + 2 * i];
      qd[i] = values[at + 2 * i + 1];
    }
    const StreamPacket p = MakeNEMD(1, uint32_t(at), 20, ip, qd);
    rig.Feed(p);
    char head[64];
    // Same widths as the logger's head: sequence in five columns, and the PwLn field, set only by
    // NEMDPacket, expected as 0.000 in "%10.3f".
    std::snprintf(head, sizeof head, "\n 1,%5u,0,0,255,1,%10.3f,", unsigned(at), 0.0);
    expected += head;
    for (int i = 0; i < 20; ++i) {
      char pair[128];
      // Floats promoted to double, as printf receives them, so the logger must match "%.3f" even
      // for NaN and infinity.
      std::snprintf(pair, sizeof pair, "%.3f,%.3f,", double(ip[i]), double(qd[i]));
      expected += pair;
    }
  }
  rig.logger.LogClose();
  EXPECT_EQ(ReadBytes(dir.File("v_em.csv")), expected);
}

TEST(DataLogger, HeaderFromOptions) {
  TempDir dir;
  LoggerRig rig;
  // The frequency values 33 and 99 multiplied by 30 give the 990Hz and 2970Hz column names.
  LogOptions options{2, 30, {33, 99}};
  ASSERT_EQ(rig.Open(dir.File("h"), &options), 0);
  rig.logger.LogClose();
  // The header has no trailing newline, since each record line brings its own leading "\n".
  EXPECT_EQ(ReadBytes(dir.File("h_em.csv")),
            "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,990Hz_Ip,990Hz_Qd,2970Hz_Ip,2970Hz_Qd,");
}

TEST(DataLogger, SuffixSkipsTakenNames) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::string expected;
  };
  // A suffix counts as taken when its _em.csv or its _gps.csv file exists; taken names move on to
  // _001, _002 and so on.
  const Case cases[] = {
      {"none", {}, "s_em.csv"},
      {"plain_and_001", {"s_em.csv", "s_001_em.csv"}, "s_002_em.csv"},
      {"side_file_only", {"s_gps.csv"}, "s_001_em.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& f : c.present) dir.Write(f, "old");
    LoggerRig rig;
    ASSERT_EQ(rig.Open(dir.File("s")), 0);
    EXPECT_EQ(std::string(rig.logger.Name()), dir.File(c.expected));
    rig.logger.LogClose();
    std::string side = c.expected;
    // 7 is the length of "_em.csv".
    side.replace(side.find("_em.csv"), 7, "_gps.csv");
    EXPECT_TRUE(std::filesystem::exists(dir.File(side)));
    for (const std::string& f : c.present) EXPECT_EQ(ReadBytes(dir.File(f)), "old");
  }
}

TEST(DataLogger, OpenRefusals) {
  TempDir dir;
  LoggerRig rig;
  // A null base name returns 2.
  EXPECT_EQ(rig.logger.LogOpen(nullptr, nullptr), 2);
  // Names the system refuses are refused, not cut, and the reason is printed.
  EXPECT_EQ(rig.Open(dir.File(std::string(300, 'a'))), kFileError);
  EXPECT_NE(rig.opened.find("File name too long"), std::string::npos) << rig.opened;
  testing::internal::CaptureStdout();
  EXPECT_EQ(rig.logger.TSLogOpen(dir.File(std::string(300, 'c')).c_str()), kFileError);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("File name too long"), std::string::npos);
  // Neither refused name left a file behind, under the full name or any shorter one.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  // A folder that does not exist.
  EXPECT_EQ(rig.Open(dir.File("missing/s")), kFileError);
  // An open error carries the "ERROR:[tav|" prefix, then the path and the system's reason.
  EXPECT_NE(rig.opened.find("ERROR:[tav|"), std::string::npos);
  EXPECT_NE(rig.opened.find("missing/s_em.csv: No such file or directory"), std::string::npos) << rig.opened;

  ASSERT_EQ(rig.Open(dir.File("s")), 0);
  // A second Open while a log is open returns kLogAlreadyOn; after LogClose the same base opens.
  EXPECT_EQ(rig.Open(dir.File("t")), kLogAlreadyOn);
  rig.logger.LogClose();
  EXPECT_EQ(rig.Open(dir.File("t")), 0);
}

// Survey folders nest deeply: any path the system accepts will do.
TEST(DataLogger, LongPathsAreAccepted) {
  TempDir dir;
  // The path grows in 61-character steps to at least 600 characters while each component stays 60
  // long, and 200 plus "_em.csv" is still a legal name, so only total path length is under test.
  std::string folder = dir.Path().string();
  while (folder.size() < 600) folder += "/" + std::string(60, 'f');
  std::filesystem::create_directories(folder);
  const std::string base = folder + "/" + std::string(200, 's');
  LoggerRig rig;
  ASSERT_EQ(rig.Open(base), 0) << rig.opened;
  EXPECT_EQ(std::string(rig.logger.Name()), base + "_em.csv");
  rig.Feed(NEMDPacket());
  rig.logger.LogClose();
  EXPECT_EQ(ReadBytes(base + "_em.csv"), "\n 1,   42,0,0,255,1000,     2.500,1.500,-1.500,");
  EXPECT_TRUE(std::filesystem::exists(base + "_gps.csv"));
  ASSERT_EQ(rig.logger.TSLogOpen(base.c_str()), 0);
  rig.logger.TSLogClose();
  EXPECT_TRUE(std::filesystem::exists(base + ".ts.csv"));
}

TEST(DataLogger, PauseAndMarks) {
  TempDir dir;
  LoggerRig rig;
  ASSERT_EQ(rig.Open(dir.File("p")), 0);
  // LogMark returns the mark count including the new mark.
  EXPECT_EQ(rig.logger.LogMark(), 1);
  EXPECT_EQ(rig.logger.LogMark(), 2);
  // LogPaused toggles and returns the new state: 1 paused, 0 running.
  EXPECT_EQ(rig.logger.LogPaused(), 1);
  EXPECT_EQ(rig.logger.LogMark(), 2); // unchanged while paused
  rig.Feed(NEMDPacket(1));            // not logged while paused
  // Resuming raises Line from 0 to 1.
  EXPECT_EQ(rig.logger.LogPaused(), 0);
  EXPECT_EQ(rig.logger.Line(), 1);
  rig.Feed(NEMDPacket(2));
  rig.logger.LogClose();
  // Seq, Line and Mark read 2, 1, 2; record 1, sent while paused, is absent.
  EXPECT_EQ(ReadBytes(dir.File("p_em.csv")), "\n 1,    2,1,2,255,1000,     2.500,1.500,-1.500,");
  // The record dropped while paused is not counted.
  EXPECT_EQ(rig.logger.BytesLogged(), 40u);
}

TEST(DataLogger, TimeSeriesFileUntilTheEndMarker) {
  TempDir dir;
  LoggerRig rig;
  const std::string base = dir.File("ts");
  ASSERT_EQ(rig.logger.TSLogOpen(base.c_str()), 0);
  // The two extra arguments are 1, 0 on data blocks and 0, 1 on the end marker below. Word at 2
  // gives "3 samples", word at 4 "Stacks=4", byte at 6 "FrID=2", byte at 7 the two samples in this
  // block; the header lines come with this first block.
  StreamPacket first(TSD::kType, 32, 1, 0);
  first.U16(0, 0).U16(2, 3).U16(4, 4).U8(6, 2).U8(7, 2).F32(8, 1).F32(12, 2).F32(16, 3).F32(20, 4);
  rig.Feed(first.Seal());
  StreamPacket second(TSD::kType, 24, 1, 0);
  // Second block: word at 0 is 1, one sample.
  second.U16(0, 1).U16(2, 3).U8(7, 1).F32(8, 5).F32(12, -6);
  rig.Feed(second.Seal());
  testing::internal::CaptureStdout();
  // The end marker closes the file and prints the console line checked below.
  rig.Feed(StreamPacket(TSD::kType, 16, 0, 1).Seal());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r LogTSOff..OK    \n");
  const std::string expected = "3 samples, (1BP of BXRXDATA), with Errorcode 0, FrID=2 Stacks=4\nBx, Rx\n"
                               "           1,            2, 0 \n"
                               "           3,            4, 1 \n"
                               "           5,           -6, 1 \n";
  EXPECT_EQ(ReadBytes(base + ".ts.csv"), expected);
  // 2 + 1 samples over both blocks.
  EXPECT_EQ(rig.logger.TSSamples(), 3u);

  // Closed: further blocks are not written; an existing file is never reused.
  rig.Feed(second);
  // base.ts.csv exists now, so reopening it is refused and its contents stay.
  EXPECT_EQ(rig.logger.TSLogOpen(base.c_str()), kFileError);
  EXPECT_EQ(ReadBytes(base + ".ts.csv"), expected);
}

TEST(DataLogger, TimeSeriesOpenOnAnExistingFileClosesTheCurrentOne) {
  TempDir dir;
  LoggerRig rig;
  dir.Write("old.ts.csv", "keep");
  ASSERT_EQ(rig.logger.TSLogOpen(dir.File("new").c_str()), 0);
  // Refused because old.ts.csv exists, and the refusal also closes new.ts.csv, so the block fed
  // next reaches neither file.
  EXPECT_EQ(rig.logger.TSLogOpen(dir.File("old").c_str()), kFileError);
  StreamPacket block(TSD::kType, 24);
  block.U8(7, 1).F32(8, 1).F32(12, 2);
  rig.Feed(block.Seal());
  EXPECT_EQ(ReadBytes(dir.File("old.ts.csv")), "keep");
  EXPECT_EQ(ReadBytes(dir.File("new.ts.csv")), "");
  // Returns 0 even with no file open.
  EXPECT_EQ(rig.logger.TSLogClose(), 0);
}

TEST(DataLogger, BuffersReturnAfterALongRun) {
  TempDir dir;
  LoggerRig rig;
  ASSERT_EQ(rig.Open(dir.File("run")), 0);
  // Queue far more packets than there are buffers, without waiting for each.
  uint32_t sent = 0;
  const uint64_t deadline = platform::TickMs() + 20000;
  while (sent < 1000 && platform::TickMs() < deadline) {
    uint8_t* buffer = rig.pool.Pop(100);
    // No buffer free yet: tries again until the 20-second deadline.
    if (buffer == nullptr) continue;
    std::memcpy(buffer, NEMDPacket(sent).bytes, kPacketBufferSize);
    rig.in.Push(buffer);
    ++sent;
  }
  ASSERT_EQ(sent, 1000u);
  while (rig.pool.Count() != LoggerRig::kBuffers && platform::TickMs() < deadline) platform::SleepMs(1);
  // After the last push, every buffer must be back within the same deadline.
  EXPECT_EQ(rig.pool.Count(), LoggerRig::kBuffers);
  rig.logger.LogClose();
  const std::string text = ReadBytes(dir.File("run_em.csv"));
  // Each record line begins with "\n", so 1000 newlines means no line lost or doubled.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
  // The last sequence, 999, padded to five columns.
  EXPECT_NE(text.find("\n 1,  999,"), std::string::npos);
}

} // namespace
} // namespace tav
