#include "platform/instance.h"

#include <cstdlib>
#include <string>
#include <windows.h>

namespace tav::platform {

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const char* name) {
  Release();
  holder_ = 0;
  failure_.clear();
  // A mutex name may not contain "\": a test's claim path is made a name.
  std::string claim = name;
  if (const char* test = std::getenv("TAV_INSTANCE_LOCK"); test && *test) {
    claim = test;
    for (char& c : claim)
      if (c == '\\') c = '/';
  }
  // The system closes the handle, and so drops the claim, when the process
  // ends in any way.
  where_ = "mutex " + claim;
  HANDLE mutex = CreateMutexA(nullptr, TRUE, claim.c_str());
  const DWORD error = GetLastError();
  if (mutex == nullptr) {
    // A name taken by another kind of object, or no rights to it.
    failure_ = "CreateMutexA failed, error " + std::to_string(error);
    return false;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(mutex);
  return true;
}

void InstanceLock::Release() {
  if (handle_ == -1) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  handle_ = -1;
}

} // namespace tav::platform
