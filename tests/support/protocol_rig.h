// Protocol test rigs: the receive queues of a connection, packets with a
// correct checksum, and a TAVPROTOCOL fed directly with bytes.
#pragma once
#include "protocol/tavprotocol.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tav::test {

// One packet of the given length with a correct checksum; payload byte i is
// seed + i.
inline std::vector<uint8_t> MakePacket(uint8_t length, uint8_t address, uint8_t type, uint8_t subCode = 0,
                                       uint8_t seed = 0) {
  uint8_t buffer[kPacketBufferSize] = {};
  for (size_t i = kPayloadOffset; i < length; ++i) buffer[i] = uint8_t(seed + i - kPayloadOffset);
  COMMAND packet(length, type, subCode);
  packet.address = address;
  packet.Build(buffer);
  return std::vector<uint8_t>(buffer, buffer + length);
}

// The receive pool ("qCR", up to 70 buffers of 256 bytes), the reply queue
// ("qC2") and the data queue ("qC3") of a connection, as the instrument
// object makes them.
class ReceiveQueues {
public:
  static constexpr uint16_t kCapacity = 70;

  // poolBuffers buffers go into the pool (fewer than capacity to provoke an
  // empty pool; more than 70 where a test feeds thousands of packets at once).
  explicit ReceiveQueues(uint16_t poolBuffers = kCapacity, uint16_t capacity = kCapacity)
      : block_(std::make_unique_for_overwrite<uint8_t[]>(size_t(poolBuffers) * kPacketBufferSize)) {
    pool.Init(capacity);
    replies.Init(capacity);
    data.Init(capacity);
    for (uint16_t i = 0; i < poolBuffers; ++i) pool.Push(block_.get() + size_t(i) * kPacketBufferSize);
  }

  void LinkTo(TAVPROTOCOL& protocol) { protocol.Link(&pool, &replies, &data); }

  // Pops every queued packet, replies first, hands each to fn(queue, packet)
  // and returns its buffer to the pool. Returns the number of packets.
  template <class Fn>
  size_t Collect(Fn&& fn) {
    size_t n = 0;
    for (FFQ* q : {&replies, &data}) {
      while (uint8_t* buffer = q->Pop(0)) {
        fn(*q, static_cast<const uint8_t*>(buffer));
        pool.Push(buffer);
        ++n;
      }
    }
    return n;
  }

  FFQ pool{"qCR"};
  FFQ replies{"qC2"};
  FFQ data{"qC3"};

private:
  std::unique_ptr<uint8_t[]> block_;
};

// A TAVPROTOCOL without a port or threads; Feed is called on the test's
// thread. Linked to receive queues by their LinkTo.
class PortlessProtocol : public TAVPROTOCOL {
public:
  void Send(uint8_t*) override {}
  void ReceiveStep(uint8_t*) override {}
  void WakeTransmitter() override {}
  void AbortReceive() override {}

  using TAVPROTOCOL::SetTransactionActive;
};

// A PortlessProtocol linked to its own receive queues.
class FramingRig : public ReceiveQueues, public PortlessProtocol {
public:
  explicit FramingRig(uint16_t poolBuffers = kCapacity, uint16_t capacity = kCapacity)
      : ReceiveQueues(poolBuffers, capacity) {
    LinkTo(*this);
  }
};

} // namespace tav::test
