// A pseudo-terminal whose far end is a socket: the code under test opens
// the slave as its serial port, another program talks over the socket as its
// standard input and output.
//
// lrzsz's rx and sx were written for real lines: they discard their input
// right after each answer and flush both directions when they end. On a real
// port the answer is on the wire by then; on a pseudo-terminal those flushes
// can drop bytes still in the kernel's buffers (a fast sender's next block,
// rx's own final ACK). On a socket they do nothing, so the far end sees
// the byte stream as a line would carry it. A thread copies the bytes
// between the master and the socket as they come.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"

namespace tav::test {

class SocketLine {
public:
  SocketLine();
  ~SocketLine(); // stops the thread, closes both sockets
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;

  bool Ok() const { return thread_.joinable(); }
  // The serial port side.
  const std::string& SlavePath() const { return pty_.SlavePath(); }
  // The other program's side (for its standard input and output).
  int PeerFd() const { return peer_; }

  // When the first byte from the other program and the last byte toward it
  // passed, in steady-clock microseconds; 0 until then.
  uint64_t FirstFromPeerUs() const { return firstFromPeerUs_.load(); }
  uint64_t LastToPeerUs() const { return lastToPeerUs_.load(); }
  // For each answer of the other program: microseconds from its delivery
  // to the pseudo-terminal until the code under test sent its next bytes.
  std::vector<uint32_t> ReactionsUs() const;

private:
  void Run();

  Pty pty_;
  int near_ = -1; // the thread's end of the socket pair
  int peer_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> firstFromPeerUs_{0};
  std::atomic<uint64_t> lastToPeerUs_{0};
  mutable std::mutex reactionsLock_;
  std::vector<uint32_t> reactionsUs_;
  std::thread thread_;
};

} // namespace tav::test
