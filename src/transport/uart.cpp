/*
 * Runs the transmit side as a pool and a work queue: a buffer is taken from TxR, filled, queued on
 * TxW, sent by the transmit thread and pushed back into TxR. The receive thread repeats
 * ReceiveStep into receiveBuffer_, and StopThreads ends both threads through the derived class's
 * wake calls.
 */
#include "transport/uart.h"

#include "transport/report.h"


namespace tav {

namespace {

constexpr const char* kSource = "uart";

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
  // One allocation holds all four buffers; buffer i starts at byte 256*i.
  txBlock_ = std::make_unique<uint8_t[]>(4 * 256);
  for (int i = 0; i < 4; ++i) txPool_.Push(txBlock_.get() + 256 * i);
  return 0;
}

int UART::StartTx() {
  const auto transmit = [this] {
    uint8_t* buffer = txWork_.Pop(kFfqWaitForever);
    // A null result is skipped and the worker loop rechecks its stop flag.
    if (buffer != nullptr) {
      Send(buffer);
      txPool_.Push(buffer);
    }
  };
  if (transmitter_.Start(transmit, platform::Priority::Normal) == 0) return 0;
  // "StarTRx" is the system's own text; keep it.
  TAV_ERROR(kSource, "UART::StartTx", "StarTRx E:%u", unsigned(kUartThreadError));
  return kUartThreadError;
}

int UART::StartRx() {
  const auto receive = [this] { ReceiveStep(receiveBuffer_); };
  if (receiver_.Start(receive, platform::Priority::TimeCritical) == 0) return 0;
  TAV_ERROR(kSource, "UART::StartRx", "StartRx E: %d", kUartThreadError);
  return kUartThreadError;
}

void UART::StopThreads() {
  // Each wake releases the step's blocking wait, so Join can return.
  receiver_.Stop([this] { AbortReceive(); });
  transmitter_.Stop([this] { WakeTransmitter(); });
}

} // namespace tav
