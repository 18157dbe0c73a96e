// The library's diagnostics while tavsurvey records, through the library's
// handler (SetDiagnosticsHandler): kept (the last kKeptLines lines, for the
// live view and for the end of the run) and, while no view owns the
// terminal, passed on as the library would print them (errors to standard
// error, the rest to standard output). One object at a time; installed for
// its lifetime, the library's default streams come back when it ends.
//
// Thread-safe: the library calls in from its threads, the main thread reads.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace survey {

class LibraryLines {
public:
  static constexpr size_t kKeptLines = 200;

  LibraryLines();
  ~LibraryLines();
  LibraryLines(const LibraryLines&) = delete;
  LibraryLines& operator=(const LibraryLines&) = delete;

  // Pass lines on to the standard streams (true, the start) or only keep them.
  void Echo(bool on) { echo_ = on; }
  // The last line kept ("" before the first).
  std::string LastLine();
  // The error lines kept, oldest first.
  std::vector<std::string> Errors();
  // Error lines received in all.
  uint64_t ErrorCount() const { return errors_; }

  // What the library hands over: one or more lines, or a part of one.
  void Take(int level, const char* text);

private:
  struct Line {
    int level;
    std::string text;
  };
  void Keep(int level);

  std::atomic<bool> echo_{true};
  std::atomic<uint64_t> errors_{0};
  std::mutex mutex_;
  std::deque<Line> lines_;
  std::string partial_;
};

} // namespace survey
