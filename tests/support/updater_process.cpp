/*
 * Runs a program as a child with its standard output and error on pipes and its input on a pipe or
 * a given terminal, with TAV_INSTANCE_LOCK set to the given lock path. A reader thread appends
 * both streams to output_ and errors_ under mutex_ and signals changed_, setting closed_ once both
 * streams end. WaitFor and WaitBehind sleep on changed_ until their text shows up or closed_ is
 * set. Wait reaps the child and then lets the reader finish, and the destructor forces that
 * reaping through Wait(0) before it joins the reader.
 */
#include "updater_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tav::test {

UpdaterProcess::UpdaterProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::string& lockPath, int terminal) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;

  std::vector<std::string> env;
  // 18 is the length of "TAV_INSTANCE_LOCK=", so every inherited entry of that name is dropped and
  // only the one pushed below remains.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TAV_INSTANCE_LOCK=", 18) != 0) env.emplace_back(*e);
  env.push_back("TAV_INSTANCE_LOCK=" + lockPath);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Mutable copies give execve its char* arguments, and they outlive the fork.
  std::string prog = program;
  std::vector<std::string> argText = args;
  argv.push_back(prog.data());
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    const rlimit noCore{0, 0}; // tests end it with signals that dump core
    setrlimit(RLIMIT_CORE, &noCore);
    // Start as from a shell in the foreground, whatever this process ignores.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    // Only descriptors 0 to 2 survive execve, because the pipes were opened with O_CLOEXEC.
    dup2(terminal >= 0 ? terminal : in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(prog.c_str(), argv.data(), envp.data());
    // Reached only when execve fails, so the parent's Wait then reports 127.
    _exit(127);
  }
  // The parent closes the child's ends so the reader sees end of file once the child's copies
  // close.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (pid_ < 0) return;
  // A write to a child that has ended then fails inside Send instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  reader_ = std::thread([this] { Read(); });
}

UpdaterProcess::~UpdaterProcess() {
  // Wait(0) finds the deadline already passed, so a child still running is killed at once.
  if (pid_ > 0 && status_ < 0) Wait(0);
  CloseInput();
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void UpdaterProcess::Read() {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are also read, so the read returns 0 or fails and the stream is
      // dropped.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      std::lock_guard<std::mutex> lock(mutex_);
      if (n > 0) {
        (i == 0 ? output_ : errors_).append(buffer, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void UpdaterProcess::Send(std::string_view bytes) {
  while (in_ >= 0 && !bytes.empty()) {
    ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(size_t(n));
  }
}

void UpdaterProcess::Signal(int sig) {
  if (pid_ > 0 && status_ < 0) kill(pid_, sig);
}

void UpdaterProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool UpdaterProcess::WaitFor(std::string_view text, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Stopping on closed_ ends the wait early once output is over, and the second find tells whether
  // the text really came.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return output_.find(text) != std::string::npos || closed_; }) &&
         output_.find(text) != std::string::npos;
}

bool UpdaterProcess::WaitBehind(std::string_view mark, std::string_view text, uint32_t timeoutMs) {
  auto found = [&] {
    const size_t at = output_.find(mark);
    // The text is searched from the mark's start, so with output "abXmark..X" and mark "mark",
    // only the second X counts.
    return at != std::string::npos && output_.find(text, at) != std::string::npos;
  };
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return found() || closed_; }) && found();
}

std::string UpdaterProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::string UpdaterProcess::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

int UpdaterProcess::Wait(uint32_t timeoutMs) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int raw = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      // Being non-negative, this makes Signal and the destructor treat the child as ended, and a
      // later Wait returns 1000.
      status_ = 1000; // remembered as ended, reported as a time-out
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A signal yields 128 plus its number, so SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  {
    // Let the reader take the last output before the caller looks at it.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return closed_; });
  }
  return status_;
}

} // namespace tav::test
