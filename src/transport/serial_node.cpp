#include "transport/serial_node.h"

#include "platform/clock.h"
#include "transport/report.h"

namespace tav {

namespace {
constexpr uint32_t kWriteTimeoutMs = 2000;
constexpr int kDrainRounds = 10;
constexpr uint32_t kDrainPauseMs = 100;
}

SERIAL::SERIAL() = default;

SERIAL::~SERIAL() {
  StopThreads();
  port_.Close();
}

int SERIAL::Open(const char* path, uint32_t baud) {
  const int r = port_.Open(path, baud);
  if (r != platform::kSerialOk) return r;
  InitQueues();
  Drain();
  return 0;
}

void SERIAL::Drain() {
  // Stale bytes from before the connection: empty the driver, give the line
  // 100 ms to deliver more, and again until a round finds nothing. A sensor
  // that is still streaming never falls silent, so the rounds are bounded;
  // the framing resynchronises on whatever follows.
  uint8_t scratch[100];
  for (int round = 0; round < kDrainRounds; ++round) {
    long total = 0;
    long n;
    while ((n = port_.Read(scratch, sizeof scratch)) > 0) total += n;
    if (total == 0) break;
    platform::SleepMs(kDrainPauseMs);
  }
}

void SERIAL::Send(uint8_t* buffer) {
  const uint8_t length = buffer[1];
  // The header may have changed after Build: the checksum is computed afresh.
  buffer[6] = buffer[7] = 0;
  PutU16(buffer + 6, PacketChecksum(buffer, length));
  if (!port_.Write(buffer, length, kWriteTimeoutMs)) {
    TAV_ERROR("uart", "SERIAL::Send", "write of %u bytes failed", unsigned(length));
  }
}

void SERIAL::ReceiveStep(uint8_t* buffer) {
  // Wake on arrival, frame, deliver: no fixed pauses on the way of a reply.
  switch (port_.WaitReadable(platform::kWaitForever)) {
  case platform::WaitResult::Aborted:
  case platform::WaitResult::Timeout:
    return;
  case platform::WaitResult::Error:
    // The line reports an error or hang-up (adapter unplugged, pty peer
    // gone): clear, purge and pause so the loop does not spin.
    port_.ClearError();
    port_.Purge();
    platform::SleepMs(5);
    return;
  case platform::WaitResult::Readable:
    break;
  }
  const long n = port_.Read(buffer, kFrameBufferSize);
  if (n < 0) {
    port_.ClearError();
    port_.Purge();
    platform::SleepMs(5);
    return;
  }
  if (n == 0) {
    // Readable yet empty: the line was hung up (an unplugged adapter keeps
    // reporting end-of-file). Pause, or this loop would spin at its priority.
    platform::SleepMs(5);
    return;
  }
  Feed(buffer, size_t(n));
}

void SERIAL::WakeTransmitter() { TxWork().Wake(); }

void SERIAL::AbortReceive() { port_.Abort(); }

} // namespace tav
