// TAVPROTOCOL: stream framing, packet sorting and the command transaction.
//
// Middle class of UART -> TAVPROTOCOL -> SERIAL. Feed and SortPacket run on
// the receive thread; Transact runs on any caller's thread.
//
// Framing: a packet starts with 0x47, its length byte is a non-zero multiple
// of 8 and its sensor id (address bits 0-3) is 0 or 1. A candidate is
// delivered when the byte after it is the next start byte, when it ends
// exactly at the end of the bytes received so far, or when its checksum
// verifies (so noise right after a packet does not cost the packet). A
// candidate that fails its checksum is not delivered while an intact packet
// begins inside it (a packet cut short must not swallow the next one); the
// decision waits until such an inner packet is complete. Noise costs one
// byte. Every packet that arrives intact is delivered once, in stream order,
// whatever damaged packets and noise free of 0x47 lie around it.
//
// Sorting: streaming packets (address bit 7) go to the data queue, replies to
// the reply queue while a transaction waits for them; each packet is copied
// once into a buffer of the receive pool. A reply is queued only for the
// transaction that was waiting when it arrived, and a transaction starts by
// returning replies left from earlier ones to the pool. Nothing here
// allocates.
#pragma once
#include "WcTAV32.h"
#include "platform/sync.h"
#include "protocol/command.h"
#include "transport/uart.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tav {

constexpr size_t kFrameBufferSize = 4096;
constexpr size_t kFrameLimit = 4095; // bytes the frame buffer may hold
constexpr uint8_t kTypeRTD = 0x22;
constexpr int kNoReceiveBuffer = TAV_ERR_NO_RX_BUFFER;
// How long the receive thread waits for a free buffer before dropping a packet.
constexpr uint32_t kPoolWaitMs = 20;
constexpr int kTooManyReplies = 11;
constexpr int kNoTransmitBuffer = 12;

class TAVPROTOCOL : public UART {
public:
  TAVPROTOCOL();
  ~TAVPROTOCOL() override;

  // Links the receive pool ("qCR"), the reply queue ("qC2") and the data
  // queue ("qC3").
  void Link(FFQ* pool, FFQ* reply, FFQ* data);

  // Frames a batch of received bytes (any size) and sorts every complete
  // packet, in stream order. Receive thread only.
  void Feed(const uint8_t* bytes, size_t count);
  // Copies one framed packet into a pool buffer and queues it, or drops it.
  void SortPacket(const uint8_t* packet, size_t length);

  // One command transaction: stamps the sensor id, sends the command and
  // collects count replies, each decoded into expected (which after 0 holds
  // the last one). Waits up to timeoutMs for each reply. Returns 0 all
  // replies came; 1 (the answering-sensor bits) some came; -1 none came;
  // 11 count above 15; 12 no transmit buffer. On a time-out count is set to
  // the number of valid replies. Replies queued before the command was sent
  // are discarded, never taken. Serialised: one transaction at a time.
  int Transact(int sensorId, COMMAND& command, RESPONSE& expected, uint16_t& count, uint32_t timeoutMs);

  // Longest reply wait of any transaction in this process, whatever the
  // operation asks; 0 (the default): as asked. In-process tests that sweep a
  // silent line over every step of a job set it; the shared library never
  // does.
  static void SetReplyWaitCeiling(uint32_t ms);

  // Reads and clears the boot prompt flag (a lone "C" from the boot loader).
  bool TakeBootPrompt() { return bootPrompt_.exchange(0) != 0; }
  bool TransactionActive();

  // Framing state, for tests and diagnostics.
  size_t PendingBytes() const { return size_t(end_ - start_); }

protected:
  // Sets or clears the transaction-active flag under the flag lock; while it
  // is clear, arriving replies are dropped. Setting it starts a new
  // transaction: replies still queued go back to the pool, and a reply
  // framed for an earlier one is not queued.
  void SetTransactionActive(bool active);

  uint8_t rxBuffer_[kFrameBufferSize];

private:
  // Where the scan stands in the current candidate, which begins at start_:
  // the byte at scan_ is the one the state names.
  enum class FrameState : uint8_t {
    kSeekStart, // start_: skipping bytes up to a start byte
    kLength,    // start_ + 1: length byte, a non-zero multiple of 8
    kAddress,   // start_ + 2: address byte, sensor id 0 or 1
    kLastByte,  // start_ + expected_ - 1: is the candidate a packet?
  };

  enum class Verdict : uint8_t { kPacket, kNoise, kWait };

  void FeedChunk(const uint8_t* bytes, size_t count);
  // The candidate at start_, whose last byte is at last, ends the bytes
  // received or is followed by a start byte: kPacket to deliver it, kNoise
  // when it fails its checksum and an intact packet begins inside it, kWait
  // while a packet that begins inside it is incomplete.
  Verdict JudgeUnchecked(uint16_t last) const;
  // A free receive buffer, waiting up to kPoolWaitMs when the pool is empty.
  uint8_t* TakePoolBuffer();
  // Copies the packet into a pool buffer and queues it on destination. A
  // reply goes to the reply queue only while transaction (txState_ when it
  // was sorted) still waits; otherwise its buffer goes back.
  void Deliver(const uint8_t* packet, size_t length, FFQ* destination, uint32_t transaction = 0);

  uint8_t frame_[kFrameBufferSize];
  uint16_t start_ = 0;
  uint16_t end_ = 0;
  uint16_t scan_ = 0;
  uint16_t expected_ = 0;
  FrameState state_ = FrameState::kSeekStart;
  // Bit 0: a transaction is active; the bits above count transactions.
  // Changed under flagLock_ only. The receive thread may peek without the
  // lock, but queues a reply only after checking again under it.
  std::atomic<uint32_t> txState_{0};
  std::atomic<uint8_t> bootPrompt_{0};
  platform::Lock flagLock_;
  platform::Lock transactionLock_;
  FFQ* pool_ = nullptr;
  FFQ* reply_ = nullptr;
  FFQ* data_ = nullptr;
  // Optional routes for position and magnetometer text channels; not linked
  // in this system.
  FFQ* posPool_ = nullptr;
  FFQ* posData_ = nullptr;
  FFQ* magPool_ = nullptr;
  FFQ* magData_ = nullptr;
  uint16_t posChannel_ = 0;
  uint16_t magChannel_ = 0;
};

} // namespace tav
