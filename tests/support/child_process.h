// Other programs as the far end of a line: a child process whose standard
// input and output are one descriptor (a pseudo-terminal end), used to run
// lrzsz's rx and sx against the code under test.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tav::test {

// Full path of the first of names found as an executable on PATH; "" when
// none is.
std::string FindProgram(std::initializer_list<const char*> names);

// lrzsz's XMODEM receiver and sender, under the names distributions give
// them; "" when not installed.
inline std::string FindRx() { return FindProgram({"rx", "lrx", "lrzsz-rx"}); }
inline std::string FindSx() { return FindProgram({"sx", "lsx", "lrzsz-sx"}); }

class ChildProcess {
public:
  // Starts argv[0] (a path) in the folder workDir ("": this process's) with
  // standard input and output on ioFd and standard error into errPath.
  // Started() tells whether it runs.
  ChildProcess(const std::vector<std::string>& argv, int ioFd, const std::string& errPath = "/dev/null",
               const std::string& workDir = "");
  ~ChildProcess(); // kills it if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits at most timeoutMs for the end, waking when it comes. Returns the
  // exit status, or -1 when it did not end in time (it is then killed) or was
  // ended by a signal.
  int Wait(uint32_t timeoutMs);
  // CPU time (user and system) the process used, once Wait saw it end.
  uint64_t CpuUs() const { return cpuUs_; }

private:
  int pid_ = -1;
  int pidFd_ = -1; // readable when the process ends
  int status_ = -1;
  uint64_t cpuUs_ = 0;
};

} // namespace tav::test
