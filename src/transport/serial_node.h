// SERIAL: the serial port end of the UART -> TAVPROTOCOL -> SERIAL chain.
#pragma once
#include "platform/serial.h"
#include "protocol/tavprotocol.h"

#include <cstdint>

namespace tav {

constexpr uint32_t kDefaultBaud = 115200;

class SERIAL : public TAVPROTOCOL {
public:
  SERIAL();
  // Stops the receive thread, then the transmit thread, then closes the port.
  ~SERIAL() override;

  // Opens and configures the port, initialises the transmit queues and
  // discards stale input. 0; 20 cannot be opened; 21 a setting was refused
  // or the device is not a serial port; 22 the wake-up events cannot be made.
  int Open(const char* path, uint32_t baud = kDefaultBaud);

  void Send(uint8_t* buffer) override;
  void ReceiveStep(uint8_t* buffer) override;
  void WakeTransmitter() override;
  void AbortReceive() override;

  platform::SerialPort& Port() { return port_; }

private:
  void Drain();

  platform::SerialPort port_;
};

} // namespace tav
