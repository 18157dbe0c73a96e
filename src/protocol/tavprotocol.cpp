#include "protocol/tavprotocol.h"

#include "platform/clock.h"
#include "transport/report.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tav {

namespace {

// Summed with its checksum field included, the words of an intact packet
// fold to 0xFFFF, whose complement is 0.
bool ChecksumVerifies(const uint8_t* packet, size_t length) { return DataChecksum(packet, length) == 0; }

// A pooled buffer holds the packet and zeros behind it: decoders read fields
// at fixed offsets, and a packet shorter than its counts claim must show
// zeros there, never the bytes of an earlier packet.
void CopyPacket(uint8_t* buffer, const uint8_t* packet, size_t length) {
  std::memcpy(buffer, packet, length);
  std::memset(buffer + length, 0, kPacketBufferSize - length);
}

} // namespace

TAVPROTOCOL::TAVPROTOCOL() { receiveBuffer_ = rxBuffer_; }

TAVPROTOCOL::~TAVPROTOCOL() = default;

void TAVPROTOCOL::Link(FFQ* pool, FFQ* reply, FFQ* data) {
  pool_ = pool;
  reply_ = reply;
  data_ = data;
}

bool TAVPROTOCOL::TransactionActive() { return (txState_.load() & 1) != 0; }

void TAVPROTOCOL::SetTransactionActive(bool active) {
  std::lock_guard<platform::Lock> g(flagLock_);
  const uint32_t state = txState_.load();
  if (!active) {
    txState_ = state & ~1u;
    return;
  }
  txState_ = (state | 1) + 2; // active, and the next number
  // Whatever waits on the reply queue was queued for an earlier transaction
  // (a duplicate, or a reply that came as its transaction timed out); taken
  // now, it would pass for this command's answer. The receive thread queues
  // replies under this lock, so nothing older can follow.
  if (reply_ == nullptr || pool_ == nullptr) return;
  while (uint8_t* stale = reply_->Pop(0)) pool_->Push(stale);
}

void TAVPROTOCOL::Feed(const uint8_t* bytes, size_t count) {
  // A batch larger than the room left after compaction is framed in pieces,
  // so no received byte is ever discarded for lack of room. Pending bytes are
  // at most two partial packets (a damaged one and one that begins inside
  // it), so every piece has room for thousands.
  while (count > 0) {
    size_t pending = size_t(end_ - start_);
    size_t room = kFrameLimit - pending;
    size_t piece = std::min(count, room);
    FeedChunk(bytes, piece);
    bytes += piece;
    count -= piece;
  }
}

void TAVPROTOCOL::FeedChunk(const uint8_t* bytes, size_t count) {
  if (start_ == end_) {
    start_ = end_ = scan_ = expected_ = 0;
    state_ = FrameState::kSeekStart;
  }
  if (end_ + count > kFrameLimit) {
    const uint16_t pending = uint16_t(end_ - start_);
    std::memmove(frame_, frame_ + start_, pending);
    scan_ = uint16_t(scan_ - start_);
    end_ = pending;
    start_ = 0;
    if (end_ + count > kFrameLimit) { // cannot happen through Feed; kept as a guard
      start_ = end_ = scan_ = expected_ = 0;
      state_ = FrameState::kSeekStart;
      return;
    }
  }
  std::memcpy(frame_ + end_, bytes, count);
  end_ = uint16_t(end_ + count);

  // Each state examines the byte at p and moves on, rejects the candidate
  // (its start byte was noise: seek again one byte later) or waits for more
  // bytes with scan_ = p, to examine the same byte again.
  uint16_t p = scan_;
  while (p < end_) {
    switch (state_) {
    case FrameState::kSeekStart: {
      const uint8_t b = frame_[p];
      if (b == kStartByte) {
        state_ = FrameState::kLength;
      } else {
        // Boot prompt: a "C" first into an empty buffer sets it, any other byte there clears it.
        if (p == 0 && expected_ == 0) bootPrompt_ = (b == 'C');
        ++start_;
      }
      ++p;
      break;
    }
    case FrameState::kLength:
      expected_ = frame_[p];
      if (expected_ == 0 || (expected_ % 8) != 0) {
        p = ++start_;
        state_ = FrameState::kSeekStart;
        break;
      }
      // No wait for the rest here: the sensor id next rejects most false
      // candidates (from noise or a damaged packet) before they can hold back
      // the packets behind them until their length is filled.
      state_ = FrameState::kAddress;
      ++p;
      break;
    case FrameState::kAddress:
      if ((frame_[p] & 0x0F) > 1) {
        p = ++start_;
        state_ = FrameState::kSeekStart;
        break;
      }
      if (uint16_t(end_ - start_) < expected_) {
        scan_ = p;
        return;
      }
      // The payload may hold any byte, 0x47 too: skip it; the last byte and the one after decide.
      p = uint16_t(start_ + expected_ - 1);
      state_ = FrameState::kLastByte;
      break;
    case FrameState::kLastByte: {
      const bool atEnd = p == end_ - 1;
      Verdict verdict;
      if (atEnd || frame_[p + 1] == kStartByte) {
        // At the end of what came, or followed by a start byte: a packet,
        // unless it is damaged and an intact packet begins inside it.
        verdict = JudgeUnchecked(p);
      } else {
        // Intact with noise behind it: a packet; else its start byte was noise.
        verdict = ChecksumVerifies(frame_ + start_, expected_) ? Verdict::kPacket : Verdict::kNoise;
      }
      if (verdict == Verdict::kWait) {
        scan_ = p;
        return;
      }
      if (verdict == Verdict::kPacket) {
        SortPacket(frame_ + start_, expected_);
        if (atEnd) {
          start_ = end_ = scan_ = 0;
          state_ = FrameState::kSeekStart;
          return;
        }
        expected_ = 0;
        start_ = scan_ = p = uint16_t(p + 1);
        state_ = FrameState::kSeekStart;
        break;
      }
      // The candidate's start byte was noise. Seek again from the byte after
      // it, at the front of the buffer.
      ++start_;
      {
        const uint16_t rest = uint16_t(end_ - start_);
        std::memmove(frame_, frame_ + start_, rest);
        end_ = rest;
      }
      start_ = scan_ = p = 0;
      expected_ = 0;
      state_ = FrameState::kSeekStart;
      break;
    }
    }
  }
  scan_ = p;
}

TAVPROTOCOL::Verdict TAVPROTOCOL::JudgeUnchecked(uint16_t last) const {
  // A start byte inside the candidate that could begin a packet: complete
  // (its length is in), still incomplete, or none.
  enum class Inner { kNone, kIncomplete, kComplete };
  const auto inner = [this](uint16_t q) {
    if (q + 2 >= end_) return Inner::kIncomplete;
    const uint8_t length = frame_[q + 1];
    if (length == 0 || length % 8 != 0 || (frame_[q + 2] & 0x0F) > 1) return Inner::kNone;
    return q + length > end_ ? Inner::kIncomplete : Inner::kComplete;
  };
  const auto next = [this, last](uint16_t from) {
    const void* at = from <= last ? std::memchr(frame_ + from, kStartByte, size_t(last + 1 - from)) : nullptr;
    return at != nullptr ? uint16_t(static_cast<const uint8_t*>(at) - frame_) : uint16_t(0);
  };
  // Without one, nothing intact can be lost: deliver without a checksum
  // pass, as ever.
  uint16_t q = next(uint16_t(start_ + 1));
  while (q != 0 && inner(q) == Inner::kNone) q = next(uint16_t(q + 1));
  if (q == 0 || ChecksumVerifies(frame_ + start_, expected_)) return Verdict::kPacket;
  // Damaged (a packet cut short, or noise that looked like a header). An
  // intact packet that begins inside it wins; one that may still turn out
  // intact is waited for.
  bool pending = false;
  for (; q != 0; q = next(uint16_t(q + 1))) {
    const Inner kind = inner(q);
    if (kind == Inner::kIncomplete) pending = true;
    if (kind == Inner::kComplete && ChecksumVerifies(frame_ + q, frame_[q + 1])) return Verdict::kNoise;
  }
  return pending ? Verdict::kWait : Verdict::kPacket;
}

uint8_t* TAVPROTOCOL::TakePoolBuffer() {
  if (pool_ == nullptr) return nullptr;
  if (uint8_t* buffer = pool_->Pop(0)) return buffer;
  // Every buffer is queued behind the data node and the logger: a burst
  // outran them. Give them a moment to return one rather than drop the
  // packet; the line's driver buffers what arrives meanwhile.
  const uint64_t deadline = platform::TickMs() + kPoolWaitMs;
  for (uint64_t now = platform::TickMs(); now < deadline && !ReceiveStopping(); now = platform::TickMs()) {
    if (uint8_t* buffer = pool_->Pop(uint32_t(deadline - now))) return buffer;
  }
  return nullptr;
}

void TAVPROTOCOL::Deliver(const uint8_t* packet, size_t length, FFQ* destination, uint32_t transaction) {
  uint8_t* buffer = TakePoolBuffer();
  if (buffer == nullptr) {
    TAV_ERROR("tavprotocol", "TAVPROTOCOL::SortPacket", "QRprotocol unavail. E:%d", kNoReceiveBuffer);
    return;
  }
  CopyPacket(buffer, packet, length);
  if (destination != reply_) {
    destination->Push(buffer);
    return;
  }
  // The wait for a buffer may have outlasted the transaction; a reply
  // queued now would be taken by the next one.
  bool queued = false;
  {
    std::lock_guard<platform::Lock> g(flagLock_);
    if (txState_.load() == transaction) { // still active, and the same one
      reply_->Push(buffer);
      queued = true;
    }
  }
  if (!queued) pool_->Push(buffer);
}

void TAVPROTOCOL::SortPacket(const uint8_t* packet, size_t length) {
  const uint8_t address = packet[2];
  if (address & kStreamFlag) {
    if (packet[3] == kTypeRTD) {
      // The channel byte lies in the record's own header; a text record too
      // short to hold it is malformed.
      if (length < kPayloadOffset + 8) return;
      const uint8_t channel = packet[kPayloadOffset + 6];
      if (channel == posChannel_ || channel == magChannel_) {
        const bool pos = channel == posChannel_;
        FFQ* pool = pos ? posPool_ : magPool_;
        FFQ* dest = pos ? posData_ : magData_;
        if (pool == nullptr || dest == nullptr) return; // route not linked: dropped
        uint8_t* buffer = pool->Pop(0);
        if (buffer == nullptr) {
          TAV_ERROR("tavprotocol", "TAVPROTOCOL::SortPacket", "QRprot%s unavail. E:%d", pos ? "GPS" : "MAG",
                    kNoReceiveBuffer);
          return;
        }
        CopyPacket(buffer, packet, length);
        dest->Push(buffer);
        return;
      }
    }
    if (data_ == nullptr) return;
    Deliver(packet, length, data_);
    return;
  }
  const uint32_t transaction = txState_.load();
  if ((transaction & 1) == 0 || reply_ == nullptr) return;
  Deliver(packet, length, reply_, transaction);
}

namespace {
std::atomic<uint32_t> replyWaitCeiling{0};
} // namespace

void TAVPROTOCOL::SetReplyWaitCeiling(uint32_t ms) { replyWaitCeiling = ms; }

int TAVPROTOCOL::Transact(int sensorId, COMMAND& command, RESPONSE& expected, uint16_t& count,
                          uint32_t timeoutMs) {
  if (count > 15) return kTooManyReplies;
  if (const uint32_t ceiling = replyWaitCeiling.load(); ceiling != 0) timeoutMs = std::min(timeoutMs, ceiling);
  uint8_t* buffer = TxPool().Pop(kFfqWaitForever);
  if (buffer == nullptr) return kNoTransmitBuffer;
  command.address = uint8_t(sensorId & 0x0F);
  command.Build(buffer);

  std::lock_guard<platform::Lock> transaction(transactionLock_);
  SetTransactionActive(true);
  TxWork().Push(buffer);

  uint16_t valid = 0;
  unsigned answered = 0;
  int result = 0;
  while (valid < count) {
    // A pop may return null early (surplus wake-ups); wait out the full
    // time-out before giving up on this reply.
    const uint64_t deadline = platform::TickMs() + timeoutMs;
    uint8_t* reply = nullptr;
    for (;;) {
      const uint64_t now = platform::TickMs();
      const uint32_t left = now >= deadline ? 0 : uint32_t(deadline - now);
      if (reply_ == nullptr) { // not linked: nothing can arrive
        platform::SleepMs(left);
        break;
      }
      reply = reply_->Pop(left);
      if (reply != nullptr || platform::TickMs() >= deadline) break;
    }
    if (reply == nullptr) {
      count = valid;
      result = answered != 0 ? int(answered) : -1;
      break;
    }
    const uint8_t address = reply[2];
    if (!(address & kStreamFlag) && (address & 0x0F) == 1 && expected.Parse(reply) == kParseOk) {
      answered |= 1u << ((address & 0x0F) - 1);
      ++valid;
    }
    pool_->Push(reply);
  }
  SetTransactionActive(false);
  return result;
}

} // namespace tav
