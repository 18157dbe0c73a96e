/*
 * Implements the POSIX side of system.h. A signal handler records the stopping signal in one
 * atomic integer, which StopRequested and StopSignal read from any thread. Terminal detection uses
 * isatty, and CPU time comes from getrusage.
 */
#include "system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace survey {

namespace {

// Holds 0 until a stop signal arrives. A later signal replaces the number stored by an earlier
// one.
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
  // A file size limit fails the write, as a full disk does, and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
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

} // namespace survey
