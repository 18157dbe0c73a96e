/*
 * Bridges the pty master and one end of a Unix socket pair on its own thread, copying each
 * direction as bytes arrive and timing them. The constructor starts the thread only when both the
 * pty and the pair exist, so Ok() covers both. The destructor asks the thread to stop, which its
 * 20 ms poll lets it see soon.
 */
#include "socket_line.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tav::test {

namespace {

uint64_t NowUs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

} // namespace

SocketLine::SocketLine() {
  int pair[2];
  if (!pty_.Ok() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  near_ = pair[0];
  peer_ = pair[1];
  thread_ = std::thread([this] { Run(); });
}

SocketLine::~SocketLine() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (near_ >= 0) close(near_);
  if (peer_ >= 0) close(peer_);
}

std::vector<uint32_t> SocketLine::ReactionsUs() const {
  std::lock_guard<std::mutex> hold(reactionsLock_);
  return reactionsUs_;
}

void SocketLine::Run() {
  char buffer[4096];
  uint64_t answeredUs = 0; // when the peer's last answer reached the pty, until the reply to it
  while (!stop_) {
    pollfd fds[2] = {{pty_.MasterFd(), POLLIN, 0}, {near_, POLLIN, 0}};
    if (poll(fds, 2, 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(fds[0].fd, buffer, sizeof buffer);
      if (n > 0) {
        lastToPeerUs_ = NowUs();
        // Only the first chunk after an answer is timed: an answer written at 1000 us and bytes
        // read at 1350 us record 350, then answeredUs is cleared.
        if (answeredUs != 0) {
          std::lock_guard<std::mutex> hold(reactionsLock_);
          reactionsUs_.push_back(uint32_t(lastToPeerUs_ - answeredUs));
        }
        answeredUs = 0;
      }
      for (ssize_t at = 0; at < n;) {
        // MSG_NOSIGNAL makes a closed far end fail with an error instead of raising SIGPIPE in the
        // test process.
        const ssize_t w = send(near_, buffer + at, size_t(n - at), MSG_NOSIGNAL);
        if (w < 0 && errno != EINTR) break;
        if (w > 0) at += w;
      }
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = read(near_, buffer, sizeof buffer);
      if (n > 0 && firstFromPeerUs_ == 0) firstFromPeerUs_ = NowUs();
      if (n > 0) {
        pty_.Write(buffer, size_t(n));
        answeredUs = NowUs();
      }
    }
    if ((fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN)) return; // every peer is gone
  }
}

} // namespace tav::test
