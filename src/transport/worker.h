// Worker: one thread that repeats a step until it is asked to stop.
//
// The receive and transmit threads of the serial node, the data thread and
// the logging thread are all of this shape: the step blocks on a queue or a
// port, and stopping sets the flag, wakes that wait once and joins.
// Start and Stop belong to the owner's thread; Stopping may be read from any.
#pragma once
#include "platform/thread.h"

#include <atomic>
#include <functional>
#include <utility>

namespace tav {

class Worker {
public:
  // Runs step over and over on a new thread until Stop. 0 (also when the
  // thread already runs), or 103 when it cannot be created.
  int Start(std::function<void()> step, platform::Priority priority) {
    if (thread_.Running()) return 0;
    stop_ = false;
    return thread_.Start(
        [this, step = std::move(step)] {
          while (!stop_) step();
        },
        priority);
  }

  // Sets the stop flag, calls wake to end the step's wait and waits for the
  // thread. Nothing happens when it does not run.
  void Stop(const std::function<void()>& wake) {
    if (!thread_.Running()) return;
    stop_ = true;
    wake();
    thread_.Join();
  }

  bool Running() const { return thread_.Running(); }
  bool Stopping() const { return stop_; }

private:
  platform::Thread thread_;
  std::atomic<bool> stop_{false};
};

} // namespace tav
