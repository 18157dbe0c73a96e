// The pty and its thread.
#include "link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace tavsim {

namespace {

using std::chrono::milliseconds;

// Cap on one wait: the loop asks the client again at least every 500 ms, even when nothing is due
// and no Wake arrives.
constexpr auto kIdleWait = milliseconds(500);
// A master with no slave open reports a hang-up at once on every poll. The loop therefore watches
// only the wake pipe for this long before it tries the pty again.
constexpr auto kHangupBackoff = milliseconds(20);

} // namespace

Link::~Link() { Stop(); }

// Calling this while the thread runs does nothing and returns true. Each failure path closes what
// it opened before returning false.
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
  // The descriptor is non-blocking: a byte that cannot be written makes Wake return instead of
  // block. The drain loop in Loop stops once the pipe is empty.
  cfmakeraw(&tio); // applies to the slave side: no echo, no line editing
  tcsetattr(fd, TCSANOW, &tio);
  if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  // The members are set only after every step has succeeded, so a failure above leaves them at -1
  // and empty.
  master_ = fd;
  path_ = name;
  stop_ = false;
  try {
    // The client is captured by reference and must outlive the thread, up to Stop.
    thread_ = std::thread([this, &client] { Loop(client); });
  } catch (const std::system_error&) {
    // The thread never started, so Stop only closes the pty and the pipe and clears the path.
    Stop();
    return false;
  }
  return true;
}

// The flag is set before the wake byte, so the loop sees it at the top of its next pass. Stop is
// also safe when the link is not running, as in the destructor.
void Link::Stop() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  Close();
}

void Link::Close() {
  // Each descriptor is reset to -1 so that a second Close cannot close it again.
  for (int* fd : {&master_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  path_.clear();
}

void Link::Wake() {
  // A write that fails because the pipe is full is ignored: the bytes already in it wake the loop
  // anyway.
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
  }
}

void Link::SetBaud(uint32_t baud) {
  out_.SetBaud(baud);
  in_.SetBaud(baud);
}

// Carried caps the write at the bytes the wire could have carried. At 9600 baud one byte takes
// 1041666 ns, so 5 ms after the line went busy at most 4 bytes pass.
size_t Link::Write(const uint8_t* data, size_t size) {
  const size_t allowed = out_.Carried(Clock::now(), size);
  if (allowed == 0) return 0;
  for (;;) {
    ssize_t n = write(master_, data, allowed);
    if (n > 0) {
      // The line goes idle only when the whole request was written. A partial write keeps it busy,
      // so the next byte is due one byte time after the last one carried.
      out_.Passed(size_t(n), size_t(n) == size);
      return size_t(n);
    }
    if (n < 0 && errno == EINTR) continue;
    return 0; // EAGAIN: wait for POLLOUT
  }
}

// Reads in chunks until the pty is empty or a paced line has carried no more bytes.
void Link::Read(Client& client) {
  uint8_t buf[4096];
  for (;;) {
    const size_t allowed = in_.Carried(Clock::now(), sizeof buf);
    if (allowed == 0) return;
    ssize_t n = read(master_, buf, allowed);
    if (n > 0) {
      // A short read means the pty held no more, so the inbound line goes idle.
      in_.Passed(size_t(n), size_t(n) < allowed);
      client.Received(buf, size_t(n), Clock::now());
      if (size_t(n) < allowed) return; // nothing more waits
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of input or an error (EAGAIN, EIO): nothing waits, and the inbound line goes idle.
    in_.Passed(0, true);
    if (n < 0 && errno == EIO) hangupUntil_ = Clock::now() + kHangupBackoff; // no slave open
    return;
  }
}

void Link::Loop(Client& client) {
  while (!stop_.load()) {
    auto now = Clock::now();
    Wait wait = client.NextService(now);
    // Decided once per pass, so the poll and the read below agree on it.
    bool hungUp = now < hangupUntil_;
    auto until = std::min(wait.until, now + kIdleWait);
    if (hungUp) until = std::min(until, hangupUntil_);
    // A paced line moves no byte before the wire has carried it.
    short events = short(POLLIN | (wait.output ? POLLOUT : 0));
    // Due() is min() while the line is idle, so this applies only while bytes wait.
    if (in_.Due() > now) {
      events = short(events & ~POLLIN);
      until = std::min(until, in_.Due());
    }
    if (wait.output && out_.Due() > now) {
      events = short(events & ~POLLOUT);
      until = std::min(until, out_.Due());
    }
    // A deadline already past becomes a zero timeout, so ppoll returns at once. For example, 1.5 s
    // becomes {1, 500000000}.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(until - now, Clock::duration(0)));
    const timespec timeout{time_t(ns.count() / 1000000000), long(ns.count() % 1000000000)};
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, events, 0}};
    // While hung up, only the wake pipe is polled, so the constant POLLHUP cannot spin the loop.
    int ready = ppoll(fds, hungUp ? 1 : 2, &timeout, nullptr);
    // Any ppoll error other than EINTR ends the thread. Stop still joins it and closes the
    // descriptors.
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      // Drains every pending wake byte, so several Wake calls cost a single pass.
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (!hungUp) {
      // A paced line that has carried bytes hands them on, or finds none wait.
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) || in_.Busy()) Read(client);
      if ((fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN)) hangupUntil_ = Clock::now() + kHangupBackoff;
    }
    // Runs after every wait, timeouts included, so the client can release due replies and flush.
    client.Serve(*this);
  }
}

void Link::Pace::SetBaud(uint32_t baud) {
  // At 115200 baud, 10 × 1e9 / 115200 gives 86805 ns per byte. Baud 0 leaves byteTime_ at zero,
  // which makes the direction unpaced.
  constexpr uint64_t kBitsPerByte = 10;
  busy_ = false;
  byteTime_ = baud == 0 ? Clock::duration(0)
                        : std::chrono::duration_cast<Clock::duration>(
                              std::chrono::nanoseconds(kBitsPerByte * 1000000000ull / baud));
}

// An unpaced direction passes everything. When the line was idle, carriedTo_ moves forward to now
// and never back. Nothing passes until one full byte time has elapsed.
size_t Link::Pace::Carried(Clock::time_point now, size_t wanted) {
  if (!Paced()) return wanted;
  if (!busy_) {
    busy_ = true;
    carriedTo_ = std::max(carriedTo_, now);
  }
  if (now < carriedTo_ + byteTime_) return 0;
  return std::min(wanted, size_t((now - carriedTo_) / byteTime_));
}

// Advances the wire by n byte times. With all set, the next Carried restarts the wire at its own
// now.
void Link::Pace::Passed(size_t n, bool all) {
  if (!Paced()) return;
  carriedTo_ += byteTime_ * ptrdiff_t(n);
  busy_ = !all;
}

Link::Clock::time_point Link::Pace::Due() const {
  return busy_ ? carriedTo_ + byteTime_ : Clock::time_point::min();
}

} // namespace tavsim
