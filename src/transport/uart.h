// UART: the two threads of a serial node and its transmit queues.
//
// Class chain of one connection: UART (threads, transmit pool "TxR" and work
// queue "TxW") -> TAVPROTOCOL (framing, sorting, command transaction) ->
// SERIAL (port I/O). UART never knows what carries its bytes; the derived
// class supplies Send, ReceiveStep, WakeTransmitter and AbortReceive.
#pragma once
#include "transport/ffq.h"
#include "transport/worker.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tav {

constexpr int kUartThreadError = 103;

class UART {
public:
  UART();
  virtual ~UART();
  UART(const UART&) = delete;
  UART& operator=(const UART&) = delete;

  // Writes one built packet (length in byte 1).
  virtual void Send(uint8_t* buffer) = 0;
  // Waits for incoming bytes once and hands them on; returns promptly after
  // AbortReceive.
  virtual void ReceiveStep(uint8_t* buffer) = 0;
  // Releases the transmit thread from its queue wait.
  virtual void WakeTransmitter() = 0;
  // Makes a pending ReceiveStep return.
  virtual void AbortReceive() = 0;
  // Called once while connecting, after the queues are linked; non-zero
  // aborts the connection.
  virtual int Attach() { return 0; }

  // "TxW" and "TxR" with capacity 4, and the four 256-byte transmit buffers
  // in "TxR". 0, or the FFQ::Init error.
  int InitQueues();
  // 0, or 103 when the thread cannot be created; 0 without effect when the
  // thread already runs.
  int StartTx();
  int StartRx();

  FFQ& TxPool() { return txPool_; }
  FFQ& TxWork() { return txWork_; }

protected:
  // Stops the receive thread, then the transmit thread (each only if it
  // runs). The most derived class calls this first in its destructor, while
  // the virtual operations the threads use still exist.
  void StopThreads();
  // True once the receive thread has been asked to end.
  bool ReceiveStopping() const { return receiver_.Stopping(); }

  uint8_t* receiveBuffer_ = nullptr; // 4096 bytes, owned by the protocol part

private:
  Worker transmitter_;
  Worker receiver_;
  std::unique_ptr<uint8_t[]> txBlock_;
  FFQ txWork_{"TxW"};
  FFQ txPool_{"TxR"};
};

} // namespace tav
