#include "system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace survey {

namespace {

std::atomic<int> gStopSignal{0};

void OnStopSignal(int sig) { gStopSignal.store(sig); }

} // namespace

bool Interactive() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return gStopSignal.load() != 0; }

const char* StopSignal() {
  switch (gStopSignal.load()) {
  case SIGINT: return "SIGINT";
  case SIGTERM: return "SIGTERM";
  case SIGHUP: return "SIGHUP";
  default: return "";
  }
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct OutputCapture::Impl {
  int savedOut = -1, savedErr = -1, pipeRead = -1;
  std::thread drain;
  std::mutex mutex;
  std::deque<std::string> lines;
  std::string partial;

  void Drain() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(pipeRead, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex);
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '\n' || c == '\r') {
          Keep();
        } else if (partial.size() < 1024) {
          partial += c;
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    Keep();
  }
  void Keep() {
    if (partial.empty()) return;
    lines.push_back(std::move(partial));
    partial.clear();
    if (lines.size() > kKeptLines) lines.pop_front();
  }
};

OutputCapture::OutputCapture() : impl_(new Impl) {}

OutputCapture::~OutputCapture() {
  Restore();
  delete impl_;
}

bool OutputCapture::Start() {
  if (impl_->savedOut >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  impl_->savedOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  impl_->savedErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  terminal_ = impl_->savedOut >= 0 ? fdopen(dup(impl_->savedOut), "w") : nullptr;
  if (impl_->savedErr < 0 || terminal_ == nullptr || dup2(fds[1], STDOUT_FILENO) < 0 ||
      dup2(fds[1], STDERR_FILENO) < 0) {
    close(fds[0]);
    close(fds[1]);
    Restore();
    return false;
  }
  close(fds[1]);
  impl_->pipeRead = fds[0];
  impl_->drain = std::thread([this] { impl_->Drain(); });
  return true;
}

std::string OutputCapture::LastLine() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->lines.empty() ? std::string() : impl_->lines.back();
}

std::vector<std::string> OutputCapture::Restore() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Putting the streams back closes the pipe's last writer: the drain ends.
  if (impl_->savedOut >= 0) dup2(impl_->savedOut, STDOUT_FILENO);
  if (impl_->savedErr >= 0) dup2(impl_->savedErr, STDERR_FILENO);
  if (impl_->drain.joinable()) impl_->drain.join();
  for (int* fd : {&impl_->savedOut, &impl_->savedErr, &impl_->pipeRead}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (terminal_ != nullptr) std::fclose(terminal_);
  terminal_ = nullptr;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> kept(impl_->lines.begin(), impl_->lines.end());
  impl_->lines.clear();
  return kept;
}

} // namespace survey
