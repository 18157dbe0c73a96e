#include "transport/uart.h"

#include "transport/report.h"

#include <functional>
#include <utility>

namespace tav {

namespace {

constexpr const char* kSource = "uart";

// Starts body on thread with its stop flag cleared; true at once when the
// thread already runs, false when it cannot be created.
bool Launch(platform::Thread& thread, std::atomic<uint32_t>& stop, std::function<void()> body,
            platform::Priority priority) {
  if (thread.Running()) return true;
  stop = 0;
  return thread.Start(std::move(body), priority) == 0;
}

// Sets the stop flag, wakes the thread from its wait and joins it (only if it
// runs).
void Halt(platform::Thread& thread, std::atomic<uint32_t>& stop, const std::function<void()>& wake) {
  if (!thread.Running()) return;
  stop = 1;
  wake();
  thread.Join();
}

} // namespace

UART::UART() = default;

UART::~UART() = default;

int UART::InitQueues() {
  int r = txWork_.Init(4);
  if (r != 0) {
    TAV_ERROR(kSource, "UART::InitQueues", "initialize TxWorkQ %d", r);
    return r;
  }
  r = txPool_.Init(4);
  if (r != 0) {
    TAV_ERROR(kSource, "UART::InitQueues", "initialize TxRecQ %d", r);
    return r;
  }
  txBlock_ = std::make_unique<uint8_t[]>(4 * 256);
  for (int i = 0; i < 4; ++i) txPool_.Push(txBlock_.get() + 256 * i);
  return 0;
}

int UART::StartTx() {
  const auto transmit = [this] {
    while (!txStop_) {
      uint8_t* buffer = txWork_.Pop(kFfqWaitForever);
      if (buffer != nullptr) {
        Send(buffer);
        txPool_.Push(buffer);
      }
    }
  };
  if (Launch(txThread_, txStop_, transmit, platform::Priority::Normal)) return 0;
  // "StarTRx" is the system's own text; keep it.
  TAV_ERROR(kSource, "UART::StartTx", "StarTRx E:%u", unsigned(kUartThreadError));
  return kUartThreadError;
}

int UART::StartRx() {
  const auto receive = [this] {
    while (!rxStop_) ReceiveStep(receiveBuffer_);
  };
  if (Launch(rxThread_, rxStop_, receive, platform::Priority::TimeCritical)) return 0;
  TAV_ERROR(kSource, "UART::StartRx", "StartRx E: %d", kUartThreadError);
  return kUartThreadError;
}

void UART::StopThreads() {
  Halt(rxThread_, rxStop_, [this] { AbortReceive(); });
  Halt(txThread_, txStop_, [this] { WakeTransmitter(); });
}

} // namespace tav
