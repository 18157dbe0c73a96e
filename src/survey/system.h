// The few operating-system services tavsurvey needs beyond the standard
// library: terminal detection, the signals that end a recording, CPU time,
// and keeping the library's console lines off the live view.
//
// All calls return at once. StopRequested and StopSignal may be called from
// any thread; the others from the main thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace survey {

// True when standard input and standard output are both terminals.
bool Interactive();

// From now on SIGINT, SIGTERM and SIGHUP only ask the program to end
// (StopRequested); SIGPIPE is ignored.
void CatchStopSignals();
bool StopRequested();
// Name of the signal that asked ("SIGINT", ...), or "" when none did.
const char* StopSignal();

// CPU time of the whole process (all threads, user and system), seconds.
double CpuSeconds();

// Diverts standard output and standard error (the library prints there) into
// a pipe that a thread of its own drains, so that nothing the library prints
// lands on the screen the view draws. Terminal() is the original standard
// output, for the view. Restore() puts both streams back (also done by the
// destructor). Lines are kept in order; the oldest go when more than
// kKeptLines arrived.
class OutputCapture {
public:
  static constexpr size_t kKeptLines = 200;

  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // False when the streams could not be diverted (then nothing changed).
  bool Start();
  std::FILE* Terminal() const { return terminal_; }
  // The last line captured ("" before the first); any thread.
  std::string LastLine();
  // Ends the capture and returns every line it kept.
  std::vector<std::string> Restore();

private:
  struct Impl;
  Impl* impl_;
  std::FILE* terminal_ = nullptr;
};

} // namespace survey
