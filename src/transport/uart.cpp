#include "transport/uart.h"

#include <cstdio>

namespace tav {

UART::UART() = default;

UART::~UART() = default;

int UART::InitQueues() {
  int r = txWork_.Init(4);
  if (r != 0) {
    std::printf("ERROR:[%s|%d|%s] initialize TxWorkQ %d\r\n", "uart", __LINE__, "UART::InitQueues", r);
    return r;
  }
  r = txPool_.Init(4);
  if (r != 0) {
    std::printf("ERROR:[%s|%d|%s] initialize TxRecQ %d\r\n", "uart", __LINE__, "UART::InitQueues", r);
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
    std::printf("ERROR:[%s|%d|%s] StarTRx E:%u\r\n", "uart", __LINE__, "UART::StartTx", unsigned(kUartThreadError));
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
    std::printf("ERROR:[%s|%d|%s] StartRx E: %d\r\n", "uart", __LINE__, "UART::StartRx", kUartThreadError);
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
