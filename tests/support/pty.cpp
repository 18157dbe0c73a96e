/*
 * Opens a pseudo-terminal pair with a non-blocking master and a raw 115200-baud slave, and gives
 * the master timed reads and complete writes. When any opening step fails, the master is closed
 * and Ok() is false.
 */
#include "pty.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace tav::test {

Pty::Pty() {
  // posix_openpt rather than openpty: this header's name hides <pty.h>.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128] = {};
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0 ||
      (slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    if (master_ >= 0) close(master_);
    master_ = -1;
    return;
  }
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  // Settings made through the slave belong to the terminal, so each later open of slavePath_ finds
  // the line raw.
  tcsetattr(slave_, TCSANOW, &tio);
  slavePath_ = name;
}

Pty::~Pty() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool Pty::Write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(master_, p, size);
    if (n > 0) {
      p += n;
      size -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The master is non-blocking, so a full buffer gives EAGAIN or a zero count; the loop then
    // waits up to 5 s for room, else gives up.
    if (n < 0 && errno != EAGAIN) return false;
    pollfd pfd{master_, POLLOUT, 0};
    if (poll(&pfd, 1, 5000) <= 0) return false;
  }
  return true;
}

size_t Pty::Read(void* buffer, size_t size, uint32_t timeoutMs) {
  pollfd pfd{master_, POLLIN, 0};
  int r;
  do {
    r = poll(&pfd, 1, int(timeoutMs));
  } while (r < 0 && errno == EINTR);
  if (r <= 0 || !(pfd.revents & POLLIN)) return 0;
  const ssize_t n = read(master_, buffer, size);
  return n > 0 ? size_t(n) : 0;
}

size_t Pty::ReadExact(void* buffer, size_t size, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto* p = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < size) {
    // The time left is recomputed each round: a 100 ms call that got 4 bytes after 30 ms waits at
    // most 70 ms more.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    got += Read(p + got, size - got, uint32_t(left));
  }
  return got;
}

bool Pty::HangUp() { return ioctl(slave_, TIOCVHANGUP) == 0; }

} // namespace tav::test
