// The few operating-system services tavsurvey needs beyond the standard
// library: terminal detection, the signals that end a recording, CPU time.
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
// (StopRequested); SIGPIPE and SIGXFSZ are ignored (a write that fails says
// so).
void CatchStopSignals();
bool StopRequested();
// Name of the signal that asked ("SIGINT", ...), or "" when none did.
const char* StopSignal();

// CPU time of the whole process (all threads, user and system), seconds.
double CpuSeconds();

} // namespace survey
