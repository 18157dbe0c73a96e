/*
 * Routes diagnostic text through one process-wide sink. An installed handler gets each text with
 * its level and user pointer; otherwise the text goes to stdout or stderr by stream. Say holds the
 * sink's recursive mutex, so texts from different threads do not interleave and a handler may
 * report itself. SayFormat and ReportError format into a 1024-byte stack buffer. When the text
 * does not fit, they format it again into a string of the exact length, so it is not cut.
 */
#include "transport/report.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace tav {

namespace {

struct Sink {
  std::recursive_mutex mutex; // a handler may report (or reinstall) from inside
  TavDiagnosticsHandler handler = nullptr;
  void* user = nullptr;
};

Sink& TheSink() {
  static Sink sink; // also for lines printed while statics are made or unmade
  return sink;
}

void SayList(int level, Stream stream, const char* format, std::va_list args) {
  char text[1024];
  std::va_list copy;
  // The copy serves the first pass and leaves args unread for the second formatting of a long
  // text.
  va_copy(copy, args);
  const int n = std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (size_t(n) < sizeof text) {
    Say(level, stream, text);
    return;
  }
  // Longer than the buffer: whole rather than cut.
  std::string long_(size_t(n) + 1, '\0');
  std::vsnprintf(long_.data(), long_.size(), format, args);
  long_.resize(size_t(n));
  Say(level, stream, long_.c_str());
}

} // namespace

void Say(int level, Stream stream, const char* text) {
  Sink& sink = TheSink();
  std::lock_guard<std::recursive_mutex> lock(sink.mutex);
  if (sink.handler != nullptr) {
    sink.handler(level, text, sink.user);
    return;
  }
  std::fputs(text, stream == Stream::Out ? stdout : stderr);
}

void SayFormat(int level, Stream stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  SayList(level, stream, format, args);
  va_end(args);
}

void SetDiagnostics(TavDiagnosticsHandler handler, void* user) {
  Sink& sink = TheSink();
  std::lock_guard<std::recursive_mutex> lock(sink.mutex);
  if (sink.handler == nullptr) std::fflush(stdout); // what went before stays before
  sink.handler = handler;
  sink.user = user;
}

bool DiagnosticsDiverted() {
  Sink& sink = TheSink();
  std::lock_guard<std::recursive_mutex> lock(sink.mutex);
  return sink.handler != nullptr;
}

void ReportError(const char* source, int line, const char* function, const char* format, ...) {
  char text[1024];
  const int head = std::snprintf(text, sizeof text, "ERROR:[%s|%d|%s] ", source, line, function);
  // A header that would fill the buffer drops the whole report.
  if (head < 0 || size_t(head) >= sizeof text) return;
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  const int body = std::vsnprintf(text + head, sizeof text - size_t(head), format, copy);
  va_end(copy);
  // Leaves room for "\r\n" and the terminator. With a 30-byte header, a body of up to 991 bytes
  // stays in the buffer, and 992 takes the long path.
  if (body >= 0 && size_t(head) + size_t(body) + 2 < sizeof text) {
    std::snprintf(text + head + body, sizeof text - size_t(head + body), "\r\n");
    Say(TAV_DIAG_ERROR, Stream::Out, text);
  } else if (body >= 0) { // whole rather than cut
    std::string whole(text, size_t(head));
    whole.resize(size_t(head) + size_t(body) + 1);
    std::vsnprintf(whole.data() + head, size_t(body) + 1, format, args);
    whole.resize(size_t(head) + size_t(body));
    whole += "\r\n";
    Say(TAV_DIAG_ERROR, Stream::Out, whole.c_str());
  }
  va_end(args);
}

} // namespace tav
