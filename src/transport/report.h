// Error lines of the library: "ERROR:[source|line|function] text\r\n" on the
// standard output, the form the public header promises.
//
// Call TAV_ERROR(source, function, format, ...) at the place of the fault: it
// fills in the line of the call. source names the part that reports
// ("uart", "tavprotocol", "tav", "config"), function the method as
// "CLASS::Method"; format and its arguments are printf's and give the text
// after "] " without the line end. The line goes out with one write (lines
// from several threads do not mix) and nothing is allocated. Thread-safe.
#pragma once

namespace tav {

[[gnu::format(printf, 4, 5)]] void ReportError(const char* source, int line, const char* function,
                                                const char* format, ...);

} // namespace tav

#define TAV_ERROR(source, function, ...) ::tav::ReportError(source, __LINE__, function, __VA_ARGS__)
