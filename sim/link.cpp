// The pty and its thread.
#include "link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tavsim {

namespace {

using std::chrono::milliseconds;

constexpr auto kIdleWait = milliseconds(500);
constexpr auto kHangupBackoff = milliseconds(20);

} // namespace

Link::~Link() { Stop(); }

bool Link::Start(Client& client) {
  if (thread_.joinable()) return true;
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char name[128];
  termios tio{};
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0 ||
      tcgetattr(fd, &tio) != 0) {
    close(fd);
    return false;
  }
  cfmakeraw(&tio); // applies to the slave side: no echo, no line editing
  tcsetattr(fd, TCSANOW, &tio);
  if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  master_ = fd;
  path_ = name;
  stop_ = false;
  try {
    thread_ = std::thread([this, &client] { Loop(client); });
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  return true;
}

void Link::Stop() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  Close();
}

void Link::Close() {
  for (int* fd : {&master_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  path_.clear();
}

void Link::Wake() {
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
  }
}

size_t Link::Write(const uint8_t* data, size_t size) {
  for (;;) {
    ssize_t n = write(master_, data, size);
    if (n > 0) return size_t(n);
    if (n < 0 && errno == EINTR) continue;
    return 0; // EAGAIN: wait for POLLOUT
  }
}

void Link::Read(Client& client) {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      client.Received(buf, size_t(n), Clock::now());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) hangupUntil_ = Clock::now() + kHangupBackoff; // no slave open
    return;
  }
}

void Link::Loop(Client& client) {
  while (!stop_.load()) {
    auto now = Clock::now();
    Wait wait = client.NextService(now);
    bool hungUp = now < hangupUntil_;
    auto until = std::min(wait.until, now + kIdleWait);
    if (hungUp) until = std::min(until, hangupUntil_);
    int timeout = until <= now ? 0 : int(std::chrono::duration_cast<milliseconds>(until - now).count()) + 1;
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, short(POLLIN | (wait.output ? POLLOUT : 0)), 0}};
    int ready = poll(fds, hungUp ? 1 : 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (!hungUp) {
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) Read(client);
      if ((fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN)) hangupUntil_ = Clock::now() + kHangupBackoff;
    }
    client.Serve(*this);
  }
}

} // namespace tavsim
