/*
 * Finds programs on PATH and runs one as a child whose standard input and output share one
 * descriptor. The constructor spawns it and opens a pidfd. Wait alternates non-blocking reaps with
 * a poll on that pidfd, or with 1 ms sleeps when there is none, and caches the exit status. The
 * destructor kills and reaps whatever still runs.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tav::test {

std::string FindProgram(std::initializer_list<const char*> names) {
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (const char* name : names) {
    size_t at = 0;
    // The <= lets a trailing colon give a final empty entry, and empty entries mean the current
    // folder, so PATH "/a::/b" tries /a/rx, ./rx and /b/rx.
    while (at <= dirs.size()) {
      size_t end = dirs.find(':', at);
      if (end == std::string_view::npos) end = dirs.size();
      std::string candidate = std::string(dirs.substr(at, end - at));
      candidate = (candidate.empty() ? "." : candidate) + "/" + name;
      struct stat st{};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
      at = end + 1;
    }
  }
  return "";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int ioFd, const std::string& errPath,
                           const std::string& workDir) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ioFd, 0);
  posix_spawn_file_actions_adddup2(&actions, ioFd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = -1;
  // An empty argv or a failed spawn leaves pid_ at -1, so Started() is false and Wait returns -1
  // at once.
  if (!argv.empty() && posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    pid_ = pid;
    pidFd_ = int(syscall(SYS_pidfd_open, pid, 0));
  }
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (pidFd_ >= 0) close(pidFd_);
}

int ChildProcess::Wait(uint32_t timeoutMs) {
  if (pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int raw = 0;
    rusage usage{};
    // WNOHANG returns 0 while the child still runs, so this never blocks; the time limit comes
    // from the poll below.
    const pid_t r = wait4(pid_, &raw, WNOHANG, &usage);
    if (r == pid_) {
      pid_ = -1;
      // Seconds and microseconds are summed separately, so carries come out right: 1 s 700000 us
      // plus 0 s 500000 us gives 2200000.
      cpuUs_ = uint64_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
               uint64_t(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return status_;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative r means the child cannot be waited for; that and a passed deadline both end in
    // SIGKILL and a blocking reap.
    if (r < 0 || left.count() <= 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return status_ = -1;
    }
    if (pidFd_ >= 0) {
      pollfd pfd{pidFd_, POLLIN, 0};
      poll(&pfd, 1, int(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

} // namespace tav::test
