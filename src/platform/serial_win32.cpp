// Serial port with overlapped I/O.
//
// Receiving waits with an overlapped read of one byte under "no read
// time-outs" (all COMMTIMEOUTS read fields 0): it completes as soon as a byte
// arrives, and the bytes queued behind it (ClearCommError's count) are then
// read at once, since a read of what is already queued completes at once.
// Round trip of an 8-byte command and its 8-byte reply under Wine 8 on a
// pseudo-terminal: median 0.15 ms. The two usual ways fail there: a read
// under {MAXDWORD, MAXDWORD, n} does not complete when bytes arrive, and
// WaitCommEvent(EV_RXCHAR) on an idle line ends at once as aborted, so a
// loop around it spins.
#include "platform/serial.h"

#include "platform/clock.h"
#include "platform/sync.h"

#include <algorithm>
#include <cstring>
#include <windows.h>

namespace tav::platform {
namespace {

constexpr size_t kStashSize = 4096;

// What is left of timeoutMs since start, as a wait argument.
DWORD Remaining(uint32_t timeoutMs, uint64_t start) {
  if (timeoutMs == kWaitForever) return INFINITE;
  const uint64_t spent = TickMs() - start;
  return spent >= timeoutMs ? 0 : DWORD(timeoutMs - spent);
}

void CloseEvent(HANDLE& event) {
  if (event != nullptr) CloseHandle(event);
  event = nullptr;
}

thread_local DWORD lastOpenError = 0;

// Result of an Open that could not open the port; error is kept for
// LastOpenFailure.
int CannotOpen(DWORD error) {
  lastOpenError = error;
  return kSerialCannotOpen;
}

// Applies 8N1 at baud without flow control, DTR and RTS off, and no read
// time-outs (write time-outs stay as they are). A device that refuses the
// control block with ERROR_GEN_FAILURE has taken it as far as it can and is
// used as it is.
int Configure(HANDLE port, uint32_t baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (baud == 0 || !GetCommState(port, &dcb)) return kSerialBadSettings;
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE; // a line error must not stall every later read
  if (!SetCommState(port, &dcb) && GetLastError() != ERROR_GEN_FAILURE) return kSerialBadSettings;

  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(port, &timeouts)) return kSerialBadSettings;
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(port, &timeouts)) return kSerialBadSettings;
  return kSerialOk;
}

} // namespace

struct SerialPort::Impl {
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE readEvent = nullptr;  // manual reset; the event of readOv
  HANDLE writeEvent = nullptr; // manual reset; the event of writeOv
  HANDLE abortEvent = nullptr; // auto reset; set by Abort
  OVERLAPPED readOv{};
  OVERLAPPED writeOv{};
  bool readPending = false;    // the one-byte read into stash[0] is under way
  DWORD stashHead = 0, stashTail = 0;
  uint8_t stash[kStashSize];   // bytes read and not yet taken by Read

  // Reads size bytes into buffer with readOv; the caller knows they are
  // queued, so the read ends at once. The count read, or -1.
  long ReadQueued(void* buffer, DWORD size) {
    ResetEvent(readEvent);
    readOv = OVERLAPPED{};
    readOv.hEvent = readEvent;
    DWORD n = 0;
    if (!ReadFile(port, buffer, size, nullptr, &readOv) && GetLastError() != ERROR_IO_PENDING) return -1;
    if (!GetOverlappedResult(port, &readOv, &n, TRUE)) return -1;
    return long(n);
  }

  // Bytes the driver holds; -1 when the port reports a failure.
  long Queued() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port, &errors, &status)) return -1;
    return long(status.cbInQue);
  }

  // Starts the one-byte read into the empty stash. False on a read error.
  bool StartWait() {
    stashHead = stashTail = 0;
    ResetEvent(readEvent);
    readOv = OVERLAPPED{};
    readOv.hEvent = readEvent;
    if (!ReadFile(port, stash, 1, nullptr, &readOv) && GetLastError() != ERROR_IO_PENDING) return false;
    readPending = true;
    return true;
  }

  // Collects the completed one-byte read and what is queued behind it.
  // False on a read error.
  bool FinishWait() {
    DWORD n = 0;
    readPending = false;
    if (!GetOverlappedResult(port, &readOv, &n, FALSE)) return false;
    stashTail = n;
    if (n == 0) return true;
    const long queued = Queued();
    if (queued <= 0) return queued == 0;
    const long more = ReadQueued(stash + 1, DWORD(std::min<size_t>(size_t(queued), kStashSize - 1)));
    if (more < 0) return false;
    stashTail += DWORD(more);
    return true;
  }

  // Ends a pending read before its buffer or handle goes away.
  void CancelWait() {
    if (!readPending) return;
    CancelIoEx(port, &readOv);
    DWORD n = 0;
    GetOverlappedResult(port, &readOv, &n, TRUE);
    readPending = false;
  }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::IsOpen() const { return impl_->port != INVALID_HANDLE_VALUE; }

int SerialPort::Open(const char* path, uint32_t baud) {
  Close();
  if (path == nullptr || *path == '\0') return CannotOpen(ERROR_FILE_NOT_FOUND);
  // No sharing: a second open of the same port fails.
  HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return CannotOpen(GetLastError());
  if (const int r = Configure(port, baud); r != kSerialOk) {
    CloseHandle(port);
    return r;
  }
  Impl& p = *impl_;
  p.readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  p.writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  p.abortEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (p.readEvent == nullptr || p.writeEvent == nullptr || p.abortEvent == nullptr) {
    CloseEvent(p.readEvent);
    CloseEvent(p.writeEvent);
    CloseEvent(p.abortEvent);
    CloseHandle(port);
    return kSerialNoEvents;
  }
  p.port = port;
  p.stashHead = p.stashTail = 0;
  return kSerialOk;
}

void SerialPort::Close() {
  Impl& p = *impl_;
  if (p.port != INVALID_HANDLE_VALUE) {
    p.CancelWait();
    CloseHandle(p.port);
    p.port = INVALID_HANDLE_VALUE;
  }
  CloseEvent(p.readEvent);
  CloseEvent(p.writeEvent);
  CloseEvent(p.abortEvent);
  p.stashHead = p.stashTail = 0;
}

WaitResult SerialPort::WaitReadable(uint32_t timeoutMs) {
  Impl& p = *impl_;
  if (p.port == INVALID_HANDLE_VALUE) return WaitResult::Error;
  if (p.stashHead < p.stashTail) return WaitResult::Readable;
  if (!p.readPending && !p.StartWait()) return WaitResult::Error;
  // The abort event first: a stop request wins over arriving bytes.
  HANDLE events[2] = {p.abortEvent, p.readEvent};
  const DWORD w = WaitForMultipleObjects(2, events, FALSE, timeoutMs == kWaitForever ? INFINITE : DWORD(timeoutMs));
  if (w == WAIT_OBJECT_0) return WaitResult::Aborted; // the read stays under way for the next call
  if (w == WAIT_TIMEOUT) return WaitResult::Timeout;
  if (w != WAIT_OBJECT_0 + 1 || !p.FinishWait()) return WaitResult::Error;
  // Also without bytes: a read that ends empty reports the line's end, and
  // Read then finds nothing.
  return WaitResult::Readable;
}

void SerialPort::Abort() {
  if (impl_->abortEvent != nullptr) SetEvent(impl_->abortEvent);
}

long SerialPort::Read(void* buffer, size_t size) {
  Impl& p = *impl_;
  if (p.port == INVALID_HANDLE_VALUE) return -1;
  if (p.stashHead == p.stashTail && p.readPending) {
    // A byte would have ended the read: nothing has arrived.
    if (!HasOverlappedIoCompleted(&p.readOv)) return 0;
    if (!p.FinishWait()) return -1;
  }
  if (p.stashHead < p.stashTail) {
    const DWORD n = DWORD(std::min<size_t>(size, p.stashTail - p.stashHead));
    std::memcpy(buffer, p.stash + p.stashHead, n);
    p.stashHead += n;
    return long(n);
  }
  const long queued = p.Queued();
  if (queued <= 0 || size == 0) return queued < 0 ? -1 : 0;
  return p.ReadQueued(buffer, DWORD(std::min<size_t>(size, size_t(queued))));
}

bool SerialPort::HungUp() {
  Impl& p = *impl_;
  if (p.port == INVALID_HANDLE_VALUE) return true;
  // A removed device refuses every query on its handle.
  DWORD status = 0;
  return !GetCommModemStatus(p.port, &status);
}

bool SerialPort::Write(const void* data, size_t size, uint32_t timeoutMs) {
  Impl& p = *impl_;
  if (p.port == INVALID_HANDLE_VALUE) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint64_t start = TickMs();
  while (size > 0) {
    ResetEvent(p.writeEvent);
    p.writeOv = OVERLAPPED{};
    p.writeOv.hEvent = p.writeEvent;
    const DWORD chunk = DWORD(std::min<size_t>(size, MAXDWORD));
    // A write refused at once leaves the event unset: never wait for it then.
    if (!WriteFile(p.port, bytes, chunk, nullptr, &p.writeOv) && GetLastError() != ERROR_IO_PENDING) return false;
    DWORD n = 0;
    if (WaitForSingleObject(p.writeEvent, Remaining(timeoutMs, start)) != WAIT_OBJECT_0) {
      CancelIoEx(p.port, &p.writeOv);
      GetOverlappedResult(p.port, &p.writeOv, &n, TRUE);
      return false;
    }
    if (!GetOverlappedResult(p.port, &p.writeOv, &n, FALSE)) return false;
    // The driver's own write time-out may end a write early: go on with the rest.
    if (n == 0) {
      if (Remaining(timeoutMs, start) == 0) return false;
      SleepMs(1);
    }
    bytes += n;
    size -= n;
  }
  return true;
}

void SerialPort::Purge() {
  Impl& p = *impl_;
  if (p.port == INVALID_HANDLE_VALUE) return;
  PurgeComm(p.port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  p.stashHead = p.stashTail = 0;
}

void SerialPort::ClearError() {
  if (impl_->port == INVALID_HANDLE_VALUE) return;
  DWORD errors = 0;
  ClearCommError(impl_->port, &errors, nullptr);
}

// A port in use by another program reads as "Access is denied": there is no
// group to join, so no remedy.
OpenFailure LastOpenFailure() {
  OpenFailure failure;
  failure.error = int(lastOpenError);
  if (lastOpenError == 0) return failure;
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, lastOpenError,
                                 0, text, sizeof text, nullptr);
  failure.reason.assign(text, n);
  while (!failure.reason.empty() && (failure.reason.back() == '\n' || failure.reason.back() == '\r' ||
                                     failure.reason.back() == '.'))
    failure.reason.pop_back();
  return failure;
}

OpenFailure CheckPortAccess(const char*) { return {}; }

} // namespace tav::platform
