// The boot loader: prompts, stage handshakes and the XMODEM receiver.
#include "bootrom.h"

#include <algorithm>

#include "codes.h"

namespace tavsim {

namespace {

using namespace xmodem;
constexpr auto kPromptPeriod = std::chrono::seconds(1);
// Loaders ask for the next file this often after their ready signal: a host
// that has just seen the signal finds at most one request waiting.
constexpr auto kRequestPeriod = std::chrono::seconds(3);
constexpr auto kPacketSilence = std::chrono::seconds(1);

// CRC-16/XMODEM, bit by bit.
uint16_t Crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = uint16_t(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

} // namespace

void BootRom::Set(bool active, Clock::time_point now) {
  active_ = active;
  phase_ = Phase::Prompting;
  romPrompt_ = true;
  promptCount_ = 0;
  nextPrompt_ = now;
  done_ = 0;
  EndTransfer(false);
}

void BootRom::StartRequests(Clock::time_point first) {
  phase_ = Phase::Prompting;
  romPrompt_ = false;
  nextPrompt_ = first;
}

void BootRom::EndTransfer(bool complete) {
  if (complete) {
    files_.push_back(std::move(file_));
    ++done_;
  }
  file_.clear();
  packet_.clear();
  collecting_ = false;
  blocks_ = 0;
  naks_ = 0;
  lastCan_ = false;
}

BootRom::Clock::time_point BootRom::NextPrompt() const {
  if (!active_) return Clock::time_point::max();
  const auto prompt = phase_ == Phase::Prompting ? nextPrompt_ : Clock::time_point::max();
  return collecting_ ? std::min(prompt, lastByte_ + kPacketSilence) : prompt;
}

void BootRom::Tick(Clock::time_point now, Output& out) {
  if (!active_) return;
  if (collecting_ && now >= lastByte_ + kPacketSilence) {
    packet_.clear();
    collecting_ = false;
    Reply(kNAK, out);
  }
  if (phase_ != Phase::Prompting || now < nextPrompt_) return;
  // Checksum mode: the boot ROM still announces itself with "C" every other
  // second; every other request is a NAK.
  const bool crc = !checksum_ || (romPrompt_ && promptCount_ % 2 == 0);
  crc_ = crc;
  Reply(crc ? kBootPrompt : kNAK, out);
  ++promptCount_;
  nextPrompt_ = now + (romPrompt_ ? kPromptPeriod : kRequestPeriod);
}

void BootRom::Received(const uint8_t* data, size_t size, Clock::time_point now, Output& out) {
  if (!active_) return;
  for (size_t i = 0; i < size; ++i) Byte(data[i], size == 1, now, out);
}

void BootRom::Byte(uint8_t byte, bool lone, Clock::time_point now, Output& out) {
  if (collecting_) {
    packet_.push_back(byte);
    lastByte_ = now;
    if (packet_.size() == 3 + kBlock + (crc_ ? 2 : 1)) Block(out);
    return;
  }
  const bool can = byte == kCAN && lastCan_;
  lastCan_ = byte == kCAN && !can;
  switch (phase_) {
  case Phase::Prompting:
  case Phase::Receiving:
    if (byte == kSOH) { // the transfer starts with the first good block
      collecting_ = true;
      lastByte_ = now;
      packet_.assign(1, byte);
    } else if (byte == kEOT && (phase_ == Phase::Receiving || lone)) {
      // An empty file sends a lone EOT, no block; bytes of commands in
      // between prompts are no transfer.
      Reply(xmodem::kACK, out);
      EndTransfer(true);
      phase_ = Phase::AwaitStage;
    } else if (can && phase_ == Phase::Receiving) {
      EndTransfer(false); // the sender gave up: this stage failed
      phase_ = Phase::Done;
    }
    return;
  case Phase::AwaitStage:
    StageByte(byte, now, out);
    return;
  case Phase::Done:
    return;
  }
}

void BootRom::StageByte(uint8_t byte, Clock::time_point now, Output& out) {
  const char expected = done_ == 1 ? '1' : done_ == 2 ? '2' : 'X';
  if (byte != uint8_t(expected)) return;
  stages_ += expected;
  if (expected == 'X') {
    phase_ = Phase::Done; // firmware written; the board waits to be re-powered
    return;
  }
  if (fault_.kind == BootFault::kNeverReady && fault_.file == done_) return;
  // The loader runs: ready signal, then requests for the next file. A
  // repeated stage byte gets the signal again.
  const uint8_t ready[3] = {kBootPrompt, kBootPrompt, kBootPrompt};
  crc_ = true; // a host may take the last "C" as the start
  out.Raw(ready, sizeof ready);
  StartRequests(now + kRequestPeriod);
}

void BootRom::Block(Output& out) {
  collecting_ = false;
  const uint8_t* data = packet_.data() + 3;
  bool intact = uint8_t(packet_[1] + packet_[2]) == 0xFF;
  if (crc_) {
    intact = intact && Crc16(data, kBlock) == uint16_t((packet_[3 + kBlock] << 8) | packet_[4 + kBlock]);
  } else {
    uint8_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum = uint8_t(sum + data[i]);
    intact = intact && sum == packet_[3 + kBlock];
  }
  const bool repeat = blocks_ > 0 && packet_[1] == uint8_t(blocks_); // our ACK was lost
  if (!intact || (!repeat && packet_[1] != uint8_t(blocks_ + 1))) {
    Reply(kNAK, out);
    return;
  }
  if (repeat) {
    Reply(xmodem::kACK, out);
    return;
  }
  const bool faulted = fault_.file == done_ + 1 && fault_.block == blocks_ + 1;
  if (faulted && fault_.kind == BootFault::kNakBlock && naks_ < fault_.times) {
    ++naks_;
    Reply(kNAK, out);
    return;
  }
  if (faulted && fault_.kind == BootFault::kCancel) {
    const uint8_t cancel[2] = {kCAN, kCAN};
    out.Raw(cancel, sizeof cancel);
    EndTransfer(false);
    phase_ = Phase::Done;
    return;
  }
  phase_ = Phase::Receiving;
  file_.insert(file_.end(), data, data + kBlock);
  ++blocks_;
  Reply(xmodem::kACK, out);
}

} // namespace tavsim
