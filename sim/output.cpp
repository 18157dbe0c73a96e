// The output queue and its hooks.
#include "output.h"

#include <algorithm>

#include "codes.h"
#include "link.h"

namespace tavsim {

namespace {

constexpr size_t kCompactAt = 65536; // written bytes kept before the queue is compacted

// The checksum field is zeroed before summing. The sum covers the length in byte 1, capped at the
// packet's size, so a packet cut to 10 bytes that claims 20 is summed over 10.
void Rechecksum(Packet& p) {
  if (p.size() < kHeaderSize) return;
  size_t length = std::min<size_t>(p[1], p.size());
  p[6] = p[7] = 0;
  Wr16(p.data() + 6, Checksum(p.data(), length));
}

} // namespace

Output::Output(uint32_t seed, Instrument::Counters& counters, bool recordStream)
    : counters_(counters), recordStream_(recordStream), noiseRng_(seed + 7) {}

// A serve count of -1 is never decremented, so it never silences. A count of 3 serves three
// commands, and from then on all are silent.
bool Output::Serving() {
  if (hooks.serve == 0) return false;
  if (hooks.serve > 0) --hooks.serve;
  return true;
}

// With refuseIn 3, the calls return false, false, true; after that the count stays 0 and nothing
// more is refused.
bool Output::Refusing() { return hooks.refuseIn > 0 && --hooks.refuseIn == 0; }

void Output::Refuse(Packet& reply) const {
  if (reply.size() < kHeaderSize) return;
  reply[5] = hooks.refuseStatus;
  Rechecksum(reply);
}

bool Output::Screen(const Packet& command, Packet& reply, Filter* filter, ReplyFault* fault) {
  // The forced status is set before the drop check and the plan, so a planned fault sees the
  // forced reply.
  if (auto it = hooks.forced.find(command[3]); it != hooks.forced.end() && reply.size() >= kHeaderSize) {
    reply[5] = it->second;
    Rechecksum(reply);
  }
  if (hooks.drop != 0) {
    if (hooks.drop > 0) --hooks.drop;
    return false;
  }
  *fault = hooks.plan ? hooks.plan(command) : ReplyFault{};
  if (fault->kind == ReplyFault::kDrop) return false;
  if (fault->kind == ReplyFault::kSensor && reply.size() >= kHeaderSize) {
    reply[2] = uint8_t((reply[2] & ~kSensorIdMask) | (fault->sensor & kSensorIdMask));
    Rechecksum(reply);
  }
  *filter = hooks.filter;
  return true;
}

bool Output::RunFilter(const Filter& filter, const Packet& command, Packet& reply) {
  uint16_t before = Rd16(reply.data() + 6);
  if (!filter(command, reply)) return false;
  // A filter that leaves the checksum alone gets it recomputed.
  if (reply.size() >= kHeaderSize && Rd16(reply.data() + 6) == before) Rechecksum(reply);
  return true;
}

void Output::Reply(Packet reply, Clock::time_point now, const ReplyFault& fault) {
  if (fault.kind == ReplyFault::kDelay) {
    late_.emplace(now + std::chrono::milliseconds(fault.delayMs), std::move(reply));
  } else if (hooks.delayMs == 0 && delayed_.empty()) {
    Send(reply, fault);
  } else {
    delayed_.emplace_back(now + std::chrono::milliseconds(hooks.delayMs), Held{std::move(reply), fault});
  }
}

void Output::Send(const Packet& reply, const ReplyFault& fault) {
  switch (fault.kind) {
  case ReplyFault::kTruncate: {
    // A keep value is capped at size-1, so at least one byte is always cut; 0 keeps half, for
    // example 7 of 15. bare_ then spares the next packet the leading noise.
    const size_t keep = fault.keep != 0 ? std::min<size_t>(fault.keep, reply.size() - 1) : reply.size() / 2;
    out_.insert(out_.end(), reply.begin(), reply.begin() + ptrdiff_t(keep));
    bare_ = true;
    return;
  }
  case ReplyFault::kDuplicate:
    Emit(reply);
    Emit(reply);
    return;
  case ReplyFault::kNoiseAfter:
    Emit(reply);
    Noise();
    return;
  default:
    Emit(reply);
    return;
  }
}

void Output::ReleaseDue(Clock::time_point now) {
  while (!delayed_.empty() && delayed_.front().first <= now) {
    Send(delayed_.front().second.reply, delayed_.front().second.fault);
    delayed_.pop_front();
  }
  // Late replies are sorted by due time and go out whole, without their fault being applied again.
  while (!late_.empty() && late_.begin()->first <= now) {
    Emit(late_.begin()->second);
    late_.erase(late_.begin());
  }
}

Output::Clock::time_point Output::NextDue() const {
  Clock::time_point next = late_.empty() ? Clock::time_point::max() : late_.begin()->first;
  return delayed_.empty() ? next : std::min(next, delayed_.front().first);
}

void Output::Noise() {
  int count = 1 + int(noiseRng_.Uniform() * 8);
  for (int i = 0; i < count; ++i) {
    uint8_t b;
    // The byte comes from the top 8 bits of the generator's output.
    do b = uint8_t(noiseRng_.Next() >> 56);
    while (b == kStartByte || b == kBootPrompt);
    out_.push_back(b);
  }
}

void Output::Emit(const Packet& packet) {
  // Leading noise appears only when the queue is empty and no cut-short reply ends it, and then
  // only 30 percent of the time.
  if (hooks.noise && !bare_ && Backlog() == 0 && noiseRng_.Uniform() < 0.3) Noise();
  bare_ = false;
  out_.insert(out_.end(), packet.begin(), packet.end());
  // Only packets that begin with the start byte are counted. The stream flag in byte 2 decides
  // whether a packet counts as a reply or goes to the tap.
  if (packet.size() >= kHeaderSize && packet[0] == kStartByte) {
    if (!(packet[2] & kStreamFlag)) {
      ++counters_.replies;
    } else {
      if (hooks.tap) hooks.tap(packet);
      // The NEMD record's sequence number is the 32-bit word 4 bytes into its payload.
      if (recordStream_ && packet[3] == kNEMD && packet.size() >= kHeaderSize + 8)
        streamed_.push_back(Rd32(packet.data() + kHeaderSize + 4));
    }
  }
  if (hooks.trailingNoise && noiseRng_.Uniform() < 0.3) Noise();
}

void Output::Raw(const uint8_t* data, size_t size) { out_.insert(out_.end(), data, data + size); }

void Output::Flush(Link& link) {
  while (outPos_ < out_.size()) {
    size_t n = link.Write(out_.data() + outPos_, out_.size() - outPos_);
    // A zero write means the line is full or not yet paced through; the rest waits for the next
    // Serve.
    if (n == 0) break;
    outPos_ += n;
    counters_.bytesOut += n;
  }
  // A fully sent queue is emptied for free. A partly sent one is shifted only after more than 64
  // KiB are sent, so the copy stays rare.
  if (outPos_ == out_.size()) {
    out_.clear();
    outPos_ = 0;
  } else if (outPos_ > kCompactAt) {
    out_.erase(out_.begin(), out_.begin() + ptrdiff_t(outPos_));
    outPos_ = 0;
  }
}

void Output::Clear() {
  out_.clear();
  outPos_ = 0;
  bare_ = false;
  delayed_.clear();
  late_.clear();
}

} // namespace tavsim
