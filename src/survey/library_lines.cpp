/*
 * Receives the library's diagnostics through a C callback, echoes them while asked, counts errors
 * and splits the text into lines kept in a bounded deque. The constructor registers this object as
 * the handler and the destructor unregisters it, so the object must outlive every call into it.
 */
#include "library_lines.h"

#include <cstdio>

#include "WcTAV32.h"

namespace survey {

namespace {

constexpr size_t kLongestLine = 1024;

// user is the LibraryLines that registered itself in its constructor.
void Handler(int level, const char* text, void* user) { static_cast<LibraryLines*>(user)->Take(level, text); }

} // namespace

LibraryLines::LibraryLines() { SetDiagnosticsHandler(Handler, this); }

LibraryLines::~LibraryLines() { SetDiagnosticsHandler(nullptr, nullptr); }

void LibraryLines::Take(int level, const char* text) {
  // Counted once per call, however many lines the text holds.
  if (level == TAV_DIAG_ERROR) ++errors_;
  if (echo_) {
    std::FILE* stream = level == TAV_DIAG_ERROR ? stderr : stdout;
    std::fputs(text, stream);
    std::fflush(stream);
  }
  // Only the line buffers need the lock; the echo switch and the error count are atomics.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') {
      // The whole line takes the level of the call that ends it; "\r\n" yields an empty line,
      // which Keep drops.
      Keep(level);
    } else if (partial_.size() < kLongestLine) {
      partial_ += *c;
    }
  }
}

void LibraryLines::Keep(int level) {
  if (partial_.find_first_not_of(" \t") == std::string::npos) {
    partial_.clear();
    return;
  }
  lines_.push_back({level, std::move(partial_)});
  partial_.clear();
  // At most 200 lines are kept, dropping the oldest.
  if (lines_.size() > kKeptLines) lines_.pop_front();
}

std::string LibraryLines::LastLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.empty() ? std::string() : lines_.back().text;
}

std::vector<std::string> LibraryLines::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> errors;
  for (const Line& line : lines_)
    if (line.level == TAV_DIAG_ERROR) errors.push_back(line.text);
  return errors;
}

} // namespace survey
