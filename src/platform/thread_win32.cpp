/*
 * Runs a Thread on Win32, where the thread is created suspended, given its priority and then
 * resumed. The handle in Impl marks a started thread: Start refuses while it is set, and Join
 * waits on it, closes it and clears it. Priority is mapped from Priority to a Windows thread
 * priority, and the result of setting it is ignored.
 */
#include "platform/thread.h"

#include <windows.h>

namespace tav::platform {

struct Thread::Impl {
  HANDLE handle = nullptr;
  std::function<void()> fn;
};

namespace {

// Runs fn from the Impl owned by the Thread, which the destructor keeps alive by joining.
DWORD WINAPI Trampoline(void* arg) {
  static_cast<Thread::Impl*>(arg)->fn();
  return 0;
}

int WindowsPriority(Priority priority) {
  switch (priority) {
  case Priority::TimeCritical:
    return THREAD_PRIORITY_TIME_CRITICAL;
  case Priority::BelowNormal:
    return THREAD_PRIORITY_BELOW_NORMAL;
  case Priority::Normal:
    break;
  }
  // Normal and any value outside the switch fall through to the normal priority.
  return THREAD_PRIORITY_NORMAL;
}

} // namespace

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() { Join(); }

int Thread::Start(std::function<void()> fn, Priority priority) {
  if (impl_->handle != nullptr) return 103;
  impl_->fn = std::move(fn);
  // Created suspended so that it runs its first instruction at its priority.
  HANDLE h = CreateThread(nullptr, 0, Trampoline, impl_.get(), CREATE_SUSPENDED, nullptr);
  if (h == nullptr) return 103;
  // The return value is not checked, so a refused priority leaves the thread at normal priority.
  SetThreadPriority(h, WindowsPriority(priority));
  ResumeThread(h);
  impl_->handle = h;
  return 0;
}

// True from a successful Start until Join, even after fn has returned.
bool Thread::Running() const { return impl_->handle != nullptr; }

void Thread::Join() {
  if (impl_->handle == nullptr) return;
  WaitForSingleObject(impl_->handle, INFINITE);
  // Closing and clearing the handle lets Start be called again and makes a second Join return at
  // once.
  CloseHandle(impl_->handle);
  impl_->handle = nullptr;
}

} // namespace tav::platform
