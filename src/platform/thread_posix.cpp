/*
 * Runs a Thread on POSIX threads, where the new thread sets its own scheduling priority before it
 * calls the stored function. Start keeps the function and priority in Impl and hands Impl to
 * Trampoline, which runs on the new thread. Join waits for the thread and clears started, after
 * which Start may be called again. Every failure to change priority is ignored, so the thread
 * keeps the priority it inherited.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tav::platform {

struct Thread::Impl {
  pthread_t handle{};
  bool started = false;
  std::function<void()> fn;
  Priority priority = Priority::Normal;
};

namespace {

// Runs first on the new thread, so the priority change applies to this thread only and is in place
// before fn runs.
void* Trampoline(void* arg) {
  auto* impl = static_cast<Thread::Impl*>(arg);
  if (impl->priority == Priority::TimeCritical) {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10; // above every normal thread, below the kernel's own
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0) {
      // Unprivileged: ask for the best nice value we may have instead.
      setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), -5);
    }
  } else if (impl->priority == Priority::BelowNormal) {
    // BelowNormal lowers the thread by one nice step from the current value, so it stays relative
    // to whatever the process already runs at.
    int nice = getpriority(PRIO_PROCESS, 0);
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), nice + 1);
  }
  // The Impl read here belongs to the Thread object, and the destructor joins, so the function and
  // priority stay alive while this runs.
  impl->fn();
  return nullptr;
}

} // namespace

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() { Join(); }

int Thread::Start(std::function<void()> fn, Priority priority) {
  // A second Start before Join is refused with the same code as a failed creation.
  if (impl_->started) return 103;
  impl_->fn = std::move(fn);
  impl_->priority = priority;
  if (pthread_create(&impl_->handle, nullptr, Trampoline, impl_.get()) != 0) return 103;
  impl_->started = true;
  return 0;
}

// This stays true after fn has returned, until Join is called.
bool Thread::Running() const { return impl_->started; }

void Thread::Join() {
  if (!impl_->started) return;
  pthread_join(impl_->handle, nullptr);
  impl_->started = false;
}

} // namespace tav::platform
