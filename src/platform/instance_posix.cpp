#include "platform/instance.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tav::platform {

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const char* name) {
  Release();
  std::string path;
  if (const char* test = std::getenv("TAV_INSTANCE_LOCK"); test && *test) {
    path = test;
  } else {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/" + name + ".lock";
  }
  // An advisory lock on an open file: the kernel drops it with the process.
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

void InstanceLock::Release() {
  if (handle_ < 0) return;
  flock(static_cast<int>(handle_), LOCK_UN);
  close(static_cast<int>(handle_));
  handle_ = -1;
}

} // namespace tav::platform
