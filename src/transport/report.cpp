#include "transport/report.h"

#include <cstdarg>
#include <cstdio>

namespace tav {

void ReportError(const char* source, int line, const char* function, const char* format, ...) {
  char text[512];
  const int head = std::snprintf(text, sizeof text, "ERROR:[%s|%d|%s] ", source, line, function);
  if (head >= 0 && size_t(head) < sizeof text) {
    std::va_list args;
    va_start(args, format);
    const int body = std::vsnprintf(text + head, sizeof text - size_t(head), format, args);
    va_end(args);
    if (body >= 0 && size_t(head) + size_t(body) < sizeof text) {
      std::printf("%s\r\n", text);
      return;
    }
  }
  // Longer than the buffer: the whole line in three writes rather than cut.
  std::printf("ERROR:[%s|%d|%s] ", source, line, function);
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\r\n");
}

} // namespace tav
