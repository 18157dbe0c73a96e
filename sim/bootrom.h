// The boot loader. While it runs the instrument answers no command and sends
// a lone kBootPrompt about once a second, asking for a transfer.
//
// It takes three files by XMODEM (128-byte blocks, CRC-16 or checksum mode),
// as the board's boot ROM and the loaders it starts do:
//   boot ROM    prompts "C" once a second (checksum mode: "C" and NAK by
//               turns) until the first block of file 1 arrives;
//   stage byte  after file 1 "1", after file 2 "2": the ready signal "CCC"
//               at once, then a start request ("C", or NAK in checksum mode)
//               every kRequestPeriod until the next file's first block;
//   "X"         after file 3: the firmware is written, the loader falls
//               silent.
// Replies: ACK for a good block (and for a repeat of the last one), NAK for
// a damaged block or a wrong number, ACK for EOT; a packet left incomplete
// for kPacketSilence is dropped and NAKed; two CAN from the sender end the
// transfer. A BootFault makes one stage fail.
//
// Not thread-safe: the instrument calls it under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "tavsim.h"

namespace tavsim {

class BootRom {
public:
  using Clock = std::chrono::steady_clock;

  BootRom(bool active, bool checksum) : active_(active), checksum_(checksum) {}

  bool Active() const { return active_; }
  // Enters or leaves the boot loader; the first prompt is due at `now`. The
  // transfer starts over (files received so far are kept).
  void Set(bool active, Clock::time_point now);
  void SetFault(const BootFault& fault) { fault_ = fault; }
  // Bytes from the host, in order.
  void Received(const uint8_t* data, size_t size, Clock::time_point now, Output& out);
  // Queues the prompt or start request when due; drops a stalled packet.
  void Tick(Clock::time_point now, Output& out);
  // When Tick has work next (max() when the loader does not run or waits).
  Clock::time_point NextPrompt() const;

  const std::vector<Packet>& Files() const { return files_; }
  const std::string& Stages() const { return stages_; }

private:
  enum class Phase { Prompting, Receiving, AwaitStage, Done };

  void StartRequests(Clock::time_point first);
  // lone: the byte arrived alone.
  void Byte(uint8_t byte, bool lone, Clock::time_point now, Output& out);
  void StageByte(uint8_t byte, Clock::time_point now, Output& out);
  void Block(Output& out);
  void Reply(uint8_t byte, Output& out) { out.Raw(&byte, 1); }
  void EndTransfer(bool complete);

  bool active_;
  const bool checksum_;
  BootFault fault_;
  Phase phase_ = Phase::Prompting;
  bool romPrompt_ = true;  // boot ROM (file 1) or a loader (files 2, 3)
  bool crc_ = true;        // mode of the last start request
  int promptCount_ = 0;
  Clock::time_point nextPrompt_;
  int done_ = 0;           // files completed in this run
  // The transfer in progress.
  Packet file_;
  Packet packet_;  // bytes of the packet being collected
  bool collecting_ = false;
  Clock::time_point lastByte_;
  uint32_t blocks_ = 0;    // blocks stored
  int naks_ = 0;           // NAKs sent for the faulted block
  bool lastCan_ = false;

  std::vector<Packet> files_; // every completed file, blocks as carried
  std::string stages_;                // stage bytes taken
};

} // namespace tavsim
