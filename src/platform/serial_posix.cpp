#include "platform/serial.h"

#include "platform/sync.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tav::platform {

struct SerialPort::Impl {
  int fd = -1;
  int wake[2] = {-1, -1}; // self-pipe: Abort writes, WaitReadable polls
};

namespace {

bool BaudConstant(uint32_t baud, speed_t* out) {
  struct Entry { uint32_t rate; speed_t constant; };
  static const Entry table[] = {
      {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
      {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
      {230400, B230400}, {460800, B460800}, {500000, B500000}, {576000, B576000},
      {921600, B921600},
  };
  for (const auto& e : table) {
    if (e.rate == baud) {
      *out = e.constant;
      return true;
    }
  }
  return false;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Gives a tty back. Exclusive use is cleared first: the flag stays on the tty
// while any other descriptor keeps it open (an emulator holding its slave
// end), and every later open would fail.
void ReleaseTty(int& fd) {
  if (fd < 0) return;
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  CloseFd(fd);
}

// The descriptor of an open in progress: released on every early return,
// with exclusive use cleared once this open has set it.
class OpeningTty {
public:
  explicit OpeningTty(int fd) : fd_(fd) {}
  ~OpeningTty() {
    if (exclusive_) ReleaseTty(fd_);
    CloseFd(fd_);
  }
  OpeningTty(const OpeningTty&) = delete;
  OpeningTty& operator=(const OpeningTty&) = delete;

  int fd() const { return fd_; }
  void SetExclusive() {
    ioctl(fd_, TIOCEXCL);
    exclusive_ = true;
  }
  // The open succeeded: the port keeps the descriptor.
  int Keep() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
  bool exclusive_ = false;
};

thread_local int lastOpenError = 0;

// Result of an Open that could not open the device; error is kept for
// LastOpenFailure.
int CannotOpen(int error) {
  lastOpenError = error;
  return kSerialCannotOpen;
}

} // namespace

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::IsOpen() const { return impl_->fd >= 0; }

int SerialPort::Open(const char* path, uint32_t baud) {
  Close();
  if (path == nullptr || *path == '\0') return CannotOpen(ENOENT);
  OpeningTty tty(open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const int fd = tty.fd();
  if (fd < 0) return CannotOpen(errno);
  if (!isatty(fd)) return kSerialBadSettings;
  // Exclusive use: the advisory lock holds across processes (and against
  // privileged openers, which TIOCEXCL alone would let through).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return CannotOpen(EBUSY);
  tty.SetExclusive();

  termios tio{};
  speed_t speed{};
  if (tcgetattr(fd, &tio) != 0 || !BaudConstant(baud, &speed)) return kSerialBadSettings;
  cfmakeraw(&tio);
  // No hang-up on close: closing would drop DTR and RTS, an edge the
  // instrument sees.
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return kSerialBadSettings;
  // The kernel raised DTR and RTS on open; the line wants both off. Best
  // effort: ptys and some adapters have no modem lines.
  const int modemLines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &modemLines);

  // USB serial adapters otherwise hold received bytes for up to 16 ms.
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &ss);
  }

  if (pipe2(impl_->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    impl_->wake[0] = impl_->wake[1] = -1;
    return kSerialNoEvents;
  }
  impl_->fd = tty.Keep();
  return kSerialOk;
}

void SerialPort::Close() {
  ReleaseTty(impl_->fd);
  CloseFd(impl_->wake[0]);
  CloseFd(impl_->wake[1]);
}

WaitResult SerialPort::WaitReadable(uint32_t timeoutMs) {
  if (impl_->fd < 0) return WaitResult::Error;
  pollfd fds[2] = {{impl_->fd, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
  int timeout = timeoutMs == kWaitForever ? -1 : int(timeoutMs);
  for (;;) {
    int n = poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Error;
    }
    if (n == 0) return WaitResult::Timeout;
    if (fds[1].revents & POLLIN) {
      char drain[16];
      while (read(impl_->wake[0], drain, sizeof drain) > 0) {
      }
      return WaitResult::Aborted;
    }
    if (fds[0].revents & POLLIN) return WaitResult::Readable;
    // POLLHUP/POLLERR without data: the other end went away (a pty whose
    // master closed, an unplugged adapter). Report it so the caller can pause.
    return WaitResult::Error;
  }
}

void SerialPort::Abort() {
  if (impl_->wake[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t r = write(impl_->wake[1], &b, 1);
  }
}

long SerialPort::Read(void* buffer, size_t size) {
  if (impl_->fd < 0) return -1;
  for (;;) {
    ssize_t n = read(impl_->fd, buffer, size);
    if (n >= 0) return long(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool SerialPort::HungUp() {
  if (impl_->fd < 0) return true;
  pollfd pfd{impl_->fd, POLLIN, 0};
  int r;
  do r = poll(&pfd, 1, 0);
  while (r < 0 && errno == EINTR);
  return r < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool SerialPort::Write(const void* data, size_t size, uint32_t timeoutMs) {
  if (impl_->fd < 0) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = write(impl_->fd, p, size);
    if (n > 0) {
      p += n;
      size -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd pfd{impl_->fd, POLLOUT, 0};
    int r;
    do r = poll(&pfd, 1, timeoutMs == kWaitForever ? -1 : int(timeoutMs));
    while (r < 0 && errno == EINTR);
    if (r <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  return true;
}

void SerialPort::Purge() {
  if (impl_->fd >= 0) tcflush(impl_->fd, TCIOFLUSH);
}

void SerialPort::ClearError() {
  // termios has no sticky error state; a pending error is consumed by the
  // failing read itself. Nothing to do.
}

namespace {

OpenFailure Failure(int error) {
  OpenFailure failure;
  failure.error = error;
  if (error == 0) return failure;
  failure.reason = std::strerror(error);
  // Serial devices belong to a group (dialout on Debian) whose members may
  // use them; membership counts from the next login on.
  if (error == EACCES || error == EPERM) failure.remedy = "add yourself to the dialout group, then log in again";
  return failure;
}

} // namespace

OpenFailure LastOpenFailure() { return Failure(lastOpenError); }

OpenFailure CheckPortAccess(const char* path) {
  if (path == nullptr || *path == '\0') return Failure(ENOENT);
  return Failure(access(path, R_OK | W_OK) == 0 ? 0 : errno);
}

} // namespace tav::platform
