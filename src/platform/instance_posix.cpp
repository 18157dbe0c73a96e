#include "platform/instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tav::platform {

namespace {

// The holder's process id from the lock file: one line of digits; anything
// else (a file another program wrote) gives 0.
long ReadHolder(int fd) {
  char text[24] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  for (ssize_t i = 0; i < n && text[i] != '\n'; ++i) {
    if (text[i] < '0' || text[i] > '9' || pid > 99999999) return 0;
    pid = pid * 10 + (text[i] - '0');
  }
  return pid;
}

void WriteHolder(int fd) {
  const std::string line = std::to_string(long(getpid())) + "\n";
  if (ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t n = pwrite(fd, line.data(), line.size(), 0);
}

} // namespace

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const char* name) {
  Release();
  holder_ = 0;
  failure_.clear();
  if (const char* test = std::getenv("TAV_INSTANCE_LOCK"); test && *test) {
    where_ = test;
  } else {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    where_ = std::string(dir && *dir ? dir : "/tmp") + "/" + name + ".lock";
  }
  // An advisory lock on an open file: the kernel drops it with the process.
  // A lock file of another user's may be read-only to us: the claim works
  // on it all the same, without the process id.
  bool writable = true;
  int fd = open(where_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == EACCES) {
    writable = false;
    fd = open(where_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    failure_ = std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      holder_ = ReadHolder(fd);
    else
      failure_ = std::strerror(errno);
    close(fd);
    return false;
  }
  if (writable) WriteHolder(fd);
  handle_ = fd;
  return true;
}

void InstanceLock::Release() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  // The file stays (removing it would race with a copy that opened it); only
  // the process id goes.
  [[maybe_unused]] const int r = ftruncate(fd, 0);
  flock(fd, LOCK_UN);
  close(fd);
  handle_ = -1;
}

} // namespace tav::platform
