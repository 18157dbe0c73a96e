// One running copy of a program per user.
#pragma once
#include <cstdint>
#include <string>

namespace tav::platform {

// A named claim that the system drops when the process ends in any way.
// The claim of "name" lives in $XDG_RUNTIME_DIR (else /tmp) as "name.lock";
// tests give each run its own claim through $TAV_INSTANCE_LOCK, a file path.
// The holder writes its process id into the file (one decimal line), so that
// a refused copy can say who holds it.
// On Windows the claim is the named mutex "name" (of the user's session);
// $TAV_INSTANCE_LOCK, when set, names the mutex instead ("\\" read as "/").
// A mutex does not tell its holder: HolderPid() stays 0 there.
class InstanceLock {
public:
  InstanceLock() = default;
  ~InstanceLock(); // Release()
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // False when another process holds the claim or it cannot be made; then
  // Where(), HolderPid() and Failure() say which.
  bool Acquire(const char* name);
  void Release();

  // The lock file (or the mutex name) of the last Acquire.
  const std::string& Where() const { return where_; }
  // After a refused Acquire: the process id written by the holder; 0 when
  // it is not known.
  long HolderPid() const { return holder_; }
  // After a failed Acquire: why the claim could not be made at all (empty
  // when another process holds it).
  const std::string& Failure() const { return failure_; }

private:
  intptr_t handle_ = -1;
  std::string where_;
  long holder_ = 0;
  std::string failure_;
};

} // namespace tav::platform
