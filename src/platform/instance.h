// One running copy of a program per user.
#pragma once
#include <cstdint>

namespace tav::platform {

// A named claim that the system drops when the process ends in any way.
// The claim of "name" lives in $XDG_RUNTIME_DIR (else /tmp) as "name.lock";
// tests give each run its own claim through $TAV_INSTANCE_LOCK, a file path.
// On Windows the claim is the named mutex "name" (of the user's session);
// $TAV_INSTANCE_LOCK, when set, names the mutex instead ("\\" read as "/").
class InstanceLock {
public:
  InstanceLock() = default;
  ~InstanceLock(); // Release()
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // False when another process holds the claim or it cannot be made.
  bool Acquire(const char* name);
  void Release();

private:
  intptr_t handle_ = -1;
};

} // namespace tav::platform
