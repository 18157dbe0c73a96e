// Fuzz entry for the stream framing and packet sorting.
//
// Input: byte 0 chooses the run (piece sizes, transaction active, mode),
// the rest is the line. In raw mode the rest is fed as received; in clean
// mode it describes packets that are built and sent back to back (in noisy
// clean mode with noise free of start bytes after some of them), and every
// one of them must come out, whatever the piece sizes. In damaged clean mode
// some packets are sent cut short before they are sent whole, and the line
// ends with noise: every intact packet must still come out, in order, and
// damaged candidates may come out between them (as the framing delivers an
// unchecked candidate followed by a start byte); only a candidate that
// passes its checksum by chance may stand in for an intact packet it
// overlaps. Checked always: every queued packet is well formed, sorted to the
// right queue, an unchanged slice of the input in stream order, and its
// buffer returns to the pool.
#pragma once
#include "check.h"
#include "protocol_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace tav::fuzz {

constexpr size_t kMaxFramingInput = 1 << 16;

inline void FramingCheck(bool ok, const char* what) { Check(ok, "framing", what); }

// Noise that flushes every undecided candidate: longer than a damaged
// candidate and a packet that begins inside it.
constexpr size_t kFlushNoise = 2 * 255 + 8;

inline uint8_t NoiseByte(std::minstd_rand& noise) {
  const uint8_t b = uint8_t(noise());
  return b == kStartByte ? uint8_t(~b) : b;
}

// A packet the line carries intact: where it starts, and its length.
struct Sent {
  size_t at;
  size_t length;
};

// Clean mode: per packet 2 input bytes (length, kind) and length - 8 payload
// bytes taken from the input as far as it reaches; noisy, up to 8 bytes of
// noise (never 0x47) follow each packet, drawn from noiseSeed; damaged, a
// third of the packets go out cut short first, and flushing noise ends the line.
// Fills expected[0] with the replies and expected[1] with the streaming
// packets that must come out.
inline std::vector<uint8_t> BuildCleanStream(const uint8_t* desc, size_t size, bool transaction,
                                             std::vector<Sent> expected[2], bool noisy = false,
                                             uint32_t noiseSeed = 1, bool damaged = false) {
  std::minstd_rand noise(noiseSeed);
  std::vector<uint8_t> stream;
  uint8_t packet[kPacketBufferSize];
  size_t at = 0;
  size_t count = 0;
  while (at + 2 <= size) {
    const uint8_t length = uint8_t(8 * (1 + desc[at] % 31));
    const uint8_t kind = desc[at + 1];
    at += 2;
    const bool streaming = kind & 0x80;
    const uint8_t type = (kind & 0x40) ? kTypeRTD : uint8_t(kind & 0x3F);
    // As test::MakePacket builds it (payload byte i is i), in place.
    COMMAND header(length, type);
    header.address = uint8_t((kind & 0x80) | (kind & 1));
    for (size_t i = kPayloadOffset; i < length; ++i) packet[i] = uint8_t(i - kPayloadOffset);
    header.Build(packet);
    for (size_t i = kPayloadOffset; i < length && at < size; ++i) packet[i] = desc[at++];
    if (streaming && type == kTypeRTD && length >= 16 && packet[14] == 0) packet[14] = 1; // channel 0 is dropped
    if (damaged) PutU16(packet + 4, uint16_t(count)); // no two alike: packets are told apart by content
    ++count;
    packet[6] = packet[7] = 0; // intact: the checksum covers the payload taken from the input
    PutU16(packet + 6, PacketChecksum(packet, length));
    if (damaged && noise() % 3 == 0) stream.insert(stream.end(), packet, packet + 1 + noise() % (length - 1));
    const bool delivered = streaming ? (type != kTypeRTD || length >= 16) : transaction;
    if (delivered) expected[streaming].push_back({stream.size(), length});
    stream.insert(stream.end(), packet, packet + length);
    for (unsigned n = noisy ? noise() % 9 : 0; n > 0; --n) stream.push_back(NoiseByte(noise));
  }
  for (size_t n = damaged ? kFlushNoise : 0; n > 0; --n) stream.push_back(NoiseByte(noise));
  return stream;
}

// True when a candidate other than the packet at `at` overlaps it and passes
// its checksum: the framing cannot tell it from an intact packet, and the
// packet may be lost to it.
inline bool StandInOverlaps(const uint8_t* line, size_t size, size_t at, size_t length) {
  for (size_t q = at > 254 ? at - 254 : 0; q < at + length; ++q) {
    if (q == at || line[q] != kStartByte || q + 2 >= size) continue;
    const uint8_t len = line[q + 1];
    if (len == 0 || len % 8 != 0 || (line[q + 2] & 0x0F) > 1 || q + len > size || q + len <= at) continue;
    if (DataChecksum(line + q, len) == 0) return true;
  }
  return false;
}

inline int FuzzFraming(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxFramingInput) return 0;
  const uint8_t control = data[0];
  const bool transaction = control & 0x01;
  const bool clean = control & 0x02;
  const bool noisy = control & 0x10;   // clean mode only; the bit also seeds the piece sizes
  const bool damaged = control & 0x20; // clean mode only; the bit also seeds the piece sizes
  static constexpr size_t kMaxPiece[4] = {1, 23, 700, 9000};
  const size_t maxPiece = kMaxPiece[(control >> 2) & 3];
  // Room for every packet of the largest piece: the pool never runs dry here.
  constexpr uint16_t kBuffers = (kMaxPiece[3] + kPacketBufferSize) / 8;
  std::minstd_rand rng(control >> 4);

  std::vector<Sent> expected[2];
  std::vector<uint8_t> built;
  if (clean) built = BuildCleanStream(data + 1, size - 1, transaction, expected, noisy, uint32_t(size), damaged);
  const uint8_t* source = clean ? built.data() : data + 1;
  const size_t length = clean ? built.size() : size - 1;
  // An exact-size heap copy, so that any read beyond the bytes fed is seen.
  std::unique_ptr<uint8_t[]> line(new uint8_t[length]);
  if (length > 0) std::memcpy(line.get(), source, length);

  // One set of receive queues for every input: each input returns every
  // buffer to the pool (checked below), and filling a fresh pool of this
  // size would cost more than framing the input.
  static test::ReceiveQueues queues(kBuffers, kBuffers);
  test::PortlessProtocol rig;
  queues.LinkTo(rig);
  rig.SetTransactionActive(transaction);
  // Each queue keeps stream order: index 0 replies, 1 streaming packets.
  size_t cursor[2] = {0, 0}; // where the queue's next packet may start in the line
  size_t delivered[2] = {0, 0}; // expected packets seen
  // Damaged mode: an expected packet may be missing only where a stand-in
  // overlaps it; other deliveries between them are damaged candidates, or
  // copies of packets that a damaged packet's payload carried.
  const auto excused = [&](const Sent& p) { return StandInOverlaps(line.get(), length, p.at, p.length); };
  const auto check = [&](FFQ& queue, const uint8_t* p) {
    const uint8_t len = p[1];
    FramingCheck(p[0] == kStartByte && len != 0 && len % 8 == 0, "malformed packet");
    FramingCheck((p[2] & 0x0F) <= 1, "sensor id above 1");
    const int streaming = (p[2] & kStreamFlag) ? 1 : 0;
    FramingCheck(&queue == (streaming ? &queues.data : &queues.replies), "wrong queue");
    FramingCheck(streaming || transaction, "reply queued without a transaction");
    FramingCheck(!(streaming && p[3] == kTypeRTD && (len < 16 || p[14] == 0)), "text record not dropped");
    const void* at = memmem(line.get() + cursor[streaming], length - cursor[streaming], p, len);
    FramingCheck(at != nullptr, "packet is not a slice of the line in stream order");
    cursor[streaming] = size_t(static_cast<const uint8_t*>(at) - line.get()) + len;
    if (!clean) return;
    const auto& want = expected[streaming];
    const auto same = [&](const Sent& w) { return w.length == len && std::memcmp(p, line.get() + w.at, len) == 0; };
    size_t& i = delivered[streaming];
    if (!damaged) {
      FramingCheck(i < want.size() && same(want[i]), "clean stream packet lost or changed");
      ++i;
      return;
    }
    // Packets carry their numbers (bytes 4 and 5), in rising order: only the
    // one with this packet's number can be the same.
    const auto found = std::lower_bound(want.begin() + ptrdiff_t(i), want.end(), GetU16(p + 4),
                                        [&](const Sent& w, uint16_t n) { return GetU16(line.get() + w.at + 4) < n; });
    if (found == want.end() || !same(*found) || !std::all_of(want.begin() + ptrdiff_t(i), found, excused)) return;
    i = size_t(found - want.begin()) + 1;
  };
  for (size_t at = 0; at < length;) {
    const size_t n = std::min(length - at, size_t(1 + rng() % maxPiece));
    rig.Feed(line.get() + at, n);
    at += n;
    queues.Collect(check);
    FramingCheck(rig.PendingBytes() < kFrameBufferSize, "frame buffer overrun");
    FramingCheck(queues.pool.Count() == kBuffers, "buffer not returned");
  }
  for (int q = 0; clean && q < 2; ++q) {
    for (size_t& i = delivered[q]; i < expected[q].size(); ++i) {
      FramingCheck(damaged && excused(expected[q][i]), "clean stream packet missing");
    }
  }
  return 0;
}

} // namespace tav::fuzz
