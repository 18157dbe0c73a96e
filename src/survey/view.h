// The live view of a recording on a terminal (ncurses), and the one-line
// progress report used without one.
//
// The view draws into ncurses' off-screen copy and lets it send only what
// changed, so redrawing a few times a second does not flicker. Everything
// runs on the caller's (main) thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "live.h"

namespace survey {

// What the view shows beside the snapshot.
struct ViewState {
  std::string port;
  std::string emName, trackName;
  std::vector<double> hz;   // receive frequencies
  double elapsed = 0;       // seconds since acquisition started
  double rate = 0;          // measurements logged per second, lately (0 while paused)
  double arriving = 0;      // measurements arriving per second, lately (logged or not)
  bool paused = false;
  int lineNo = 0, markNo = 0;
  std::string message;      // answer to the last key
  std::string libraryLine;  // the library's last console line
  double silentFor = 0;     // seconds without a measurement
};

class LiveView {
public:
  LiveView() = default;
  ~LiveView(); // Close()
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  // Takes over the terminal that output writes to (keys from standard input).
  bool Open(std::FILE* output);
  void Close();
  void Draw(const Snapshot& snapshot, const History& history, const ViewState& state);
  // The next key, waiting at most timeoutMs; -1 when none came.
  int Key(int timeoutMs);

private:
  void* screen_ = nullptr;
  bool unicode_ = false;
};

// One progress line (without line end) for runs without a terminal.
std::string ProgressLine(const Snapshot& snapshot, const ViewState& state);

// "12.3 kB", "4.56 MB", ...
std::string SizeText(uint64_t bytes);
// "1 GPS", "2 differential", ...
const char* FixQualityName(int quality);

} // namespace survey
