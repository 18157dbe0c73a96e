#include "transport/uart.h"

#include "transport/report.h"

namespace tav {

namespace {
constexpr const char* kSource = "uart";
}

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
  if (txThread_.Running()) return 0;
  txStop_ = 0;
  int r = txThread_.Start(
      [this] {
        while (!txStop_) {
          uint8_t* buffer = txWork_.Pop(kFfqWaitForever);
          if (buffer != nullptr) {
            Send(buffer);
            txPool_.Push(buffer);
          }
        }
      },
      platform::Priority::Normal);
  if (r != 0) {
    // "StarTRx" is the system's own text; keep it.
    TAV_ERROR(kSource, "UART::StartTx", "StarTRx E:%u", unsigned(kUartThreadError));
    return kUartThreadError;
  }
  return 0;
}

int UART::StartRx() {
  if (rxThread_.Running()) return 0;
  rxStop_ = 0;
  int r = rxThread_.Start(
      [this] {
        while (!rxStop_) ReceiveStep(receiveBuffer_);
      },
      platform::Priority::TimeCritical);
  if (r != 0) {
    TAV_ERROR(kSource, "UART::StartRx", "StartRx E: %d", kUartThreadError);
    return kUartThreadError;
  }
  return 0;
}

void UART::StopThreads() {
  if (rxThread_.Running()) {
    rxStop_ = 1;
    AbortReceive();
    rxThread_.Join();
  }
  if (txThread_.Running()) {
    txStop_ = 1;
    WakeTransmitter();
    txThread_.Join();
  }
}

} // namespace tav
