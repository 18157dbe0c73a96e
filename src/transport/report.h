// Everything the library prints goes through one sink: the error lines
// ("ERROR:[source|line|function] text\r\n" on the standard output, TAV_ERROR
// below), the command layer's "error: ..." lines, the queue, data-node and
// command-layer diagnostics on the standard error, progress and result
// lines. Each line has a level (TAV_DIAG_ERROR, _WARNING, _PROGRESS, _INFO
// of the public header) and the stream it goes to by default. While a
// client's handler is installed (SetDiagnosticsHandler) it receives the same
// text instead, byte for byte.
//
// Say and SayFormat are thread-safe: calls are serialised, so lines from
// several threads never mix and a handler runs one call at a time. Nothing is
// allocated for a line of up to 1 KiB.
#pragma once

#include "WcTAV32.h"

// printf-style checking of a format argument: mingw's runtime formats as the
// GNU C library does (%zu, %lld), which its default archetype does not know.
#if defined(__MINGW32__)
#define TAV_FORMAT(f, a) [[gnu::format(gnu_printf, f, a)]]
#else
#define TAV_FORMAT(f, a) [[gnu::format(printf, f, a)]]
#endif

namespace tav {

enum class Stream { Out, Err };

// text as it stands (line ends included).
void Say(int level, Stream stream, const char* text);
// printf's format and arguments, then as Say.
TAV_FORMAT(3, 4) void SayFormat(int level, Stream stream, const char* format, ...);

// The handler for every later line; null: the default streams. After it
// returns, the previous handler is no longer called.
void SetDiagnostics(TavDiagnosticsHandler handler, void* user);
// True while a client's handler takes the lines (console colours are then
// left alone).
bool DiagnosticsDiverted();

// The error line of TAV_ERROR; source names the part that reports ("uart",
// "tavprotocol", "tav", "config"), function the method as "CLASS::Method";
// format and its arguments give the text after "] " without the line end.
TAV_FORMAT(4, 5) void ReportError(const char* source, int line, const char* function,
                                                const char* format, ...);

} // namespace tav

// The error line, with the line of the call filled in.
#define TAV_ERROR(source, function, ...) ::tav::ReportError(source, __LINE__, function, __VA_ARGS__)
