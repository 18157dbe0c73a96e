// Streaming record decoding: payload layouts and count clamps.
#include "protocol/stream_records.h"
#include "stream_packet.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

using test::StreamPacket;

// A packet whose list count is `count` and whose every list entry is filled
// with recognisable values; the record must read min(count, bound) entries
// or none.
struct ClampCase {
  // Becomes the instantiated test's name through the name generator at the end of the
  // instantiation, so it may hold only letters, digits and underscores.
  const char* name;
  uint8_t type;
  // The count is written with U16 when count16 is set and with U8 otherwise.
  size_t countAt;    // payload offset of the count
  bool count16;      // 16-bit count
  unsigned count;    // count in the packet
  unsigned expected; // count the record keeps
};

class ClampTest : public ::testing::TestWithParam<ClampCase> {};

// The record keeps `expected` entries, each read from its place.
template <class Record, class Get>
void CheckClamp(const StreamPacket& p, unsigned expected, Get get) {
  // Parse must succeed even when the count is past the bound; only the first expected entries are
  // compared, so later entries may hold anything.
  Record r;
  ASSERT_EQ(r.Parse(p.bytes), kParseOk);
  EXPECT_EQ(r.count, expected);
  for (unsigned i = 0; i < expected; ++i) EXPECT_EQ(get(r, i), float(i + 1)) << "entry " << i;
}

TEST_P(ClampTest, KeepsCountWithinItsBound) {
  const ClampCase& c = GetParam();
  StreamPacket p(c.type, 248);
  if (c.count16) {
    p.U16(c.countAt, uint16_t(c.count));
  } else {
    p.U8(c.countAt, uint8_t(c.count));
  }
  // The first float of entry i is i + 1 (entries as far as the buffer goes).
  switch (c.type) {
  case NEMD::kType:
    // NEMD entries are 8-byte ip/qd pairs from payload offset 24, so the 28th starts at 24 + 8 ×
    // 27 = 240.
    for (unsigned i = 0; i < 28; ++i) p.F32(24 + 8 * i, float(i + 1));
    CheckClamp<NEMD>(p, c.expected, [](const NEMD& r, unsigned i) { return r.pair[i].ip; });
    break;
  case TACD::kType:
    for (unsigned i = 0; i < 28; ++i) p.F32(16 + 8 * i, float(i + 1));
    CheckClamp<TACD>(p, c.expected, [](const TACD& r, unsigned i) { return r.pair[i].ip; });
    break;
  case TSD::kType:
    for (unsigned i = 0; i < 30; ++i) p.F32(8 + 8 * i, float(i + 1));
    CheckClamp<TSD>(p, c.expected, [](const TSD& r, unsigned i) { return r.pair[i].bx; });
    break;
  case MAGD::kType:
    // MAGD samples are 12 bytes apart from offset 8, and its count is the 16-bit field at offset
    // 4.
    for (unsigned i = 0; i < 19; ++i) p.F32(8 + 12 * i, float(i + 1));
    CheckClamp<MAGD>(p, c.expected, [](const MAGD& r, unsigned i) { return r.sample[i].v1; });
    break;
  case GSVD::kType:
    // GSVD satellites are 6 bytes apart from offset 5, with the azimuth two bytes into each; the
    // count is the byte at offset 4.
    for (unsigned i = 0; i < 40; ++i) p.U16(5 + 6 * i + 2, uint16_t(i + 1));
    CheckClamp<GSVD>(p, c.expected, [](const GSVD& r, unsigned i) { return float(r.satellite[i].azimuth); });
    break;
  default:
    FAIL() << "no case for type " << int(c.type);
  }
}

// Each kind gets one count at its bound, which is read in full, and one past it: NEMD, TACD and
// GSVD then keep no entries, while TSD and MAGD cut the count to 30 and 4.
INSTANTIATE_TEST_SUITE_P(
    Records, ClampTest,
    ::testing::Values(ClampCase{"NEMD_20_read", NEMD::kType, 23, false, 20, 20},
                      ClampCase{"NEMD_21_empty", NEMD::kType, 23, false, 21, 0},
                      ClampCase{"TACD_20_read", TACD::kType, 15, false, 20, 20},
                      ClampCase{"TACD_255_empty", TACD::kType, 15, false, 255, 0},
                      ClampCase{"TSD_29_read", TSD::kType, 7, false, 29, 29},
                      ClampCase{"TSD_200_cut_to_30", TSD::kType, 7, false, 200, 30},
                      ClampCase{"MAGD_4_read", MAGD::kType, 4, true, 4, 4},
                      ClampCase{"MAGD_60000_cut_to_4", MAGD::kType, 4, true, 60000, 4},
                      ClampCase{"GSVD_32_read", GSVD::kType, 4, false, 32, 32},
                      ClampCase{"GSVD_33_empty", GSVD::kType, 4, false, 33, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Six groups of four floats are written, each value 10 × group + position, so reading a sixth
// group or swapping the two arrays would show; the count of 13 is kept as 10 and gives five
// entries.
TEST(UEMDRecord, CountOf13ReadsFiveGroupsIntoBothArrays) {
  StreamPacket p(UEMD::kType, 96);
  // Time at payload offset 0, status at 4, flags at 6 and the count at 7.
  p.U32(0, 77).U16(4, 0x1234).U8(6, 9).U8(7, 13);
  for (unsigned g = 0; g < 6; ++g) {
    for (unsigned k = 0; k < 4; ++k) p.F32(8 + 16 * g + 4 * k, float(10 * g + k));
  }
  UEMD r;
  ASSERT_EQ(r.Parse(p.bytes), kParseOk);
  EXPECT_EQ(r.count, 10);
  ASSERT_EQ(r.Entries(), 5);
  for (unsigned g = 0; g < 5; ++g) {
    EXPECT_EQ(r.first[g].ip, float(10 * g));
    EXPECT_EQ(r.first[g].qd, float(10 * g + 1));
    EXPECT_EQ(r.second[g].ip, float(10 * g + 2));
    EXPECT_EQ(r.second[g].qd, float(10 * g + 3));
  }
  EXPECT_EQ(r.time, 77u);
  EXPECT_EQ(r.status, 0x1234);
  EXPECT_EQ(r.flags, 9);
}

TEST(RTDRecord, LongTextKeeps95BytesAndANul) {
  StreamPacket p(RTD::kType, 248);
  // Channel at offset 6 and a text length of 200 at 7; the letters stop at offset 239, and the
  // record still cuts its text to 95 bytes ended by a NUL.
  p.U8(6, 1).U8(7, 200);
  for (unsigned i = 0; i < 200 && 8 + i < 240; ++i) p.U8(8 + i, uint8_t('a' + i % 26));
  RTD r;
  ASSERT_EQ(r.Parse(p.bytes), kParseOk);
  EXPECT_EQ(r.textLength, 95);
  EXPECT_EQ(std::strlen(r.text), 95u);
  // 94 % 26 is 16, so the last kept byte is 'q'.
  EXPECT_EQ(r.text[94], char('a' + 94 % 26));
  EXPECT_EQ(r.channel, 1);
}

// Every field is written at its offset and the packet sealed before parsing; the fourth
// constructor argument, 4, comes back as extra.
TEST(GGADRecord, FieldsRoundTrip) {
  StreamPacket p(GGAD::kType, 56, 0, 4);
  p.U32(0, 123456).U16(4, 0x0102).U16(6, 3).U16(8, 14).U16(10, 35);
  p.F32(12, 12.5f).F32(16, 4807.038f).F32(20, 1131.0f).F32(24, -0.5f);
  p.U16(28, 8).F32(30, 0.9f).U16(34, 545).F32(36, 46.9f).F32(40, 1.25f).U16(44, 0xBEEF);
  GGAD r;
  ASSERT_EQ(r.Parse(p.Seal().bytes), kParseOk);
  EXPECT_EQ(r.f1, 123456u);
  EXPECT_EQ(r.f2, 0x0102);
  EXPECT_EQ(r.f3, 3);
  EXPECT_EQ(r.f4, 14);
  EXPECT_EQ(r.f5, 35);
  EXPECT_EQ(r.f6, 12.5f);
  EXPECT_EQ(r.f7, 4807.038f);
  EXPECT_EQ(r.f8, 1131.0f);
  EXPECT_EQ(r.f9, -0.5f);
  EXPECT_EQ(r.f10, 8);
  EXPECT_EQ(r.f11, 0.9f);
  EXPECT_EQ(r.f12, 545);
  EXPECT_EQ(r.f13, 46.9f);
  EXPECT_EQ(r.f14, 1.25f);
  EXPECT_EQ(r.f15, 0xBEEF);
  EXPECT_EQ(r.extra, 4);
}

TEST(NEMDRecord, FieldsAndDefaults) {
  // A default NEMD has extra 0xFF; parsing replaces it with the packet's, here 3.
  EXPECT_EQ(NEMD().extra, 0xFF);
  StreamPacket p(NEMD::kType, 48, 0, 3);
  // Time at 0, sequence at 4, power line at 16, status at 20, flags at 22, count 2 at 23, then the
  // two pairs from 24.
  p.U32(0, 1000).U32(4, 42).F32(16, 2.5f).U16(20, 0xA55A).U8(22, 7).U8(23, 2);
  p.F32(24, 1.5f).F32(28, -1.5f).F32(32, 2.5f).F32(36, -2.5f);
  NEMD r;
  ASSERT_EQ(r.Parse(p.Seal().bytes), kParseOk);
  EXPECT_EQ(r.time, 1000u);
  EXPECT_EQ(r.sequence, 42u);
  EXPECT_EQ(r.powerLine, 2.5f);
  EXPECT_EQ(r.status, 0xA55A);
  EXPECT_EQ(r.flags, 7);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.pair[1].ip, 2.5f);
  EXPECT_EQ(r.pair[1].qd, -2.5f);
  EXPECT_EQ(r.extra, 3);
}

TEST(StreamRecords, OtherTypeIsNotAccepted) {
  StreamPacket p(TACD::kType, 24);
  NEMD n;
  // A packet of another kind is refused with kParseOtherType, and the record still reports its own
  // type code.
  EXPECT_EQ(n.Parse(p.bytes), kParseOtherType);
  EXPECT_EQ(n.typeCode, NEMD::kType);
}

TEST(TSDRecord, EndMarker) {
  TSD r;
  // The third constructor argument decides the marker: 0 reads as the end of the series, 1 does
  // not.
  ASSERT_EQ(r.Parse(StreamPacket(TSD::kType, 16, 0, 1).bytes), kParseOk);
  EXPECT_TRUE(r.EndOfSeries());
  ASSERT_EQ(r.Parse(StreamPacket(TSD::kType, 16, 1, 1).bytes), kParseOk);
  EXPECT_FALSE(r.EndOfSeries());
}

} // namespace
} // namespace tav
