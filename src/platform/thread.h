// Threads with a scheduling priority.
#pragma once
#include <functional>
#include <memory>

namespace tav::platform {

enum class Priority { TimeCritical, Normal, BelowNormal };

// One joinable thread. The priority is best effort: where the system refuses
// it, the thread runs at normal priority and nothing is reported.
class Thread {
public:
  Thread();
  ~Thread(); // joins if still running
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts fn on a new thread. Returns 0, or 103 if the thread cannot be
  // created (or already exists).
  int Start(std::function<void()> fn, Priority priority);
  bool Running() const;
  // Waits without limit for the thread to end.
  void Join();

  struct Impl; // defined by the backend

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace tav::platform
