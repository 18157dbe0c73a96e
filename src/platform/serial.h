// Serial port access.
//
// One SerialPort owns one open device. Thread-safety: one thread may sit in
// WaitReadable/Read while another calls Write; Abort may be called from any
// thread. Open and Close must not race with the other calls.
//
// On Windows a port is opened by its device path "\\.\COMn" (see
// ResolvePortName) for overlapped I/O, with DTR and RTS switched off; the
// latency of a USB adapter is a setting of its driver there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tav::platform {

// Result codes of Open.
enum SerialOpenResult : int {
  kSerialOk = 0,
  kSerialCannotOpen = 20,   // missing, busy (opened elsewhere) or not accessible
  kSerialBadSettings = 21,  // not a serial device, or a setting was refused
  kSerialNoEvents = 22,     // the wake-up mechanism could not be created
};

enum class WaitResult { Readable, Timeout, Aborted, Error };

class SerialPort {
public:
  SerialPort();
  ~SerialPort(); // closes
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device exclusively (a second open of the same device fails
  // with 20) and configures it raw 8N1, no flow control, at the given rate
  // (up to 921600). DTR and RTS are dropped (best effort) and hang-up on
  // close is turned off, so closing leaves them low. On USB serial adapters
  // the driver is asked for low latency (best effort). A failed open leaves
  // the device as free as it found it. Returns SerialOpenResult.
  int Open(const char* path, uint32_t baud);
  void Close();
  bool IsOpen() const;

  // Blocks until bytes are waiting, Abort() is called, or timeoutMs passes
  // (kWaitForever from sync.h waits without limit).
  WaitResult WaitReadable(uint32_t timeoutMs);
  // Makes a pending or the next WaitReadable return Aborted. Any thread.
  void Abort();
  // Reads what has arrived, without waiting. Returns the byte count (0 when
  // nothing is there) or -1 on a line error.
  long Read(void* buffer, size_t size);
  // Whether the line is gone for good: the device was removed (a USB adapter
  // pulled) or the other end hung up (a pty whose master closed). Such a
  // port keeps reporting input, yet Read finds nothing (end-of-file) or
  // fails; this tells that from a line that merely has no byte yet. Asks
  // without reading. A port that is not open counts as hung up.
  bool HungUp();
  // Writes all bytes, waiting at most timeoutMs for the driver to take them.
  // Returns true when everything was written.
  bool Write(const void* data, size_t size, uint32_t timeoutMs);
  // Discards what the driver holds in both directions.
  void Purge();
  // Clears a line error state so that reading can go on.
  void ClearError();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Why a device could not be opened, for the people who have to fix it.
struct OpenFailure {
  int error = 0;           // the system's error number; 0: nothing known
  std::string reason;      // the system's words for it ("Permission denied")
  const char* remedy = ""; // the usual fix when this user may not use the
                           // device ("add yourself to the dialout group, then
                           // log in again"); empty otherwise
};

// What kept the last Open on the calling thread from opening its device:
// meaningful right after an Open that returned kSerialCannotOpen (a busy
// device reads as the system's "busy" error). Thread-safe.
OpenFailure LastOpenFailure();
// Whether this user may read and write path, asked without opening it (so
// without side effects on the line); error 0 when nothing stands in the way
// or the system cannot tell (Windows).
OpenFailure CheckPortAccess(const char* path);

} // namespace tav::platform
