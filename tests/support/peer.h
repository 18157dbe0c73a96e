// The instrument's side of a pseudo-terminal line, played by a thread.
//
// The peer cuts what the code under test sends into packets (by the length
// byte) and answers each through a callback. Bytes that do not start a
// packet are skipped.
#pragma once
#include "platform/thread.h"
#include "pty.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tav::test {

class AnsweringPeer {
public:
  // Writes the answer to one received command into out (room for 4096
  // bytes; any number of packets) and returns its size, 0 for silence.
  using Answer = std::function<size_t(const uint8_t* command, uint8_t* out)>;

  AnsweringPeer(Pty& pty, Answer answer);
  ~AnsweringPeer(); // stops the thread

  // Commands received so far.
  int Commands() const { return commands_.load(); }

private:
  void Run();

  Pty& pty_;
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> commands_{0};
  platform::Thread thread_;
};

} // namespace tav::test
