/*
 * Writes the updater's progress lines and reads operator answers from the console. A progress line
 * starts with LogStart, which leaves the label on screen without a line end. LogResult or
 * LogWarning then blanks that line on success, or appends a coloured failure line. The line
 * prompts ReadNonBlank and ReadWord hold a LinePrompt, which switches line mode on for their
 * scope. Each skips blanks, takes its answer, then drops the rest of the line. The single-key
 * readers read characters directly, without a LinePrompt.
 */
#include "updater/console_io.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace tav::updater {

using platform::ConsolePeekChar;
using platform::ConsoleReadChar;

void PrintColoured(ConsoleColour colour, const char* format, ...) {
  platform::ConsoleSetAttribute(colour);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  // Restoring Normal after every call keeps a coloured line from colouring whatever is printed
  // next.
  platform::ConsoleSetAttribute(ConsoleColour::Normal);
}

namespace {

// The failure half of LogResult and LogWarning: " <kind>#<code>: <label>  "
// in colour, then lineEnd in the normal colour.
int LogFailure(ConsoleColour colour, const char* kind, const char* label, int code, const char* lineEnd) {
  PrintColoured(colour, " %s#%d: %s  ", kind, code, label);
  std::fputs(lineEnd, stdout);
  return code;
}

} // namespace

void LogStart(const char* label) { std::printf("\r%s...", label); }

int LogResult(const char* label, int code) {
  if (code != 0) return LogFailure(ConsoleColour::Red, "ERR", label, code, "   \n");
  // The blanking covers the label plus seven spaces, which is more than the three dots LogStart
  // added. For example, "GetBaud..." is 10 characters and is overwritten by 14 spaces, then "\r"
  // returns the cursor to the start.
  std::printf("\r%s       \r", std::string(std::strlen(label), ' ').c_str());
  return code;
}

int LogWarning(const char* label, int code) {
  if (code != 0) return LogFailure(ConsoleColour::Magenta, "WARN", label, code, "\n");
  std::fputs("\r", stdout);
  return code;
}

LinePrompt::LinePrompt() { platform::ConsoleLineMode(true); }
LinePrompt::~LinePrompt() { platform::ConsoleLineMode(false); }

// Negative values, including the end-of-input -1, count as not blank. Loops therefore stop at the
// end of the input, and isspace only ever sees non-negative values.
static bool IsBlank(int c) { return c >= 0 && std::isspace(c); }

void SkipBlanks() {
  while (IsBlank(ConsolePeekChar())) ConsoleReadChar();
}

std::string TakeWord() {
  std::string word;
  // Peeking before reading leaves the blank that ends the word in the input, where DiscardLine
  // removes it with the rest of the line.
  for (int c = ConsolePeekChar(); c >= 0 && !IsBlank(c); c = ConsolePeekChar()) word += char(ConsoleReadChar());
  return word;
}

void DiscardLine() {
  // A line longer than 100 characters leaves its remainder in the input.
  for (int n = 0; n < 100; ++n) {
    const int c = ConsoleReadChar();
    if (c < 0 || c == '\n') break;
  }
}

long TakeNumber() {
  bool negative = false;
  // The sign is consumed only when one is waiting; negative is set only for '-'.
  if (ConsolePeekChar() == '-' || ConsolePeekChar() == '+') negative = ConsoleReadChar() == '-';
  long value = 0;
  bool digits = false;
  while (ConsolePeekChar() >= '0' && ConsolePeekChar() <= '9') {
    const int d = ConsoleReadChar() - '0';
    digits = true;
    // The test is true exactly when value * 10 + d would pass INT_MAX. Once saturated the value
    // stays there, so "9999999999" gives 2147483647 and "-9999999999" gives -2147483647.
    value = value > (INT_MAX - d) / 10 ? INT_MAX : value * 10 + d;
  }
  // A sign with no digits after it is still consumed, and the result is 0.
  if (!digits) return 0;
  return negative ? -value : value;
}

int ReadNonBlank() {
  LinePrompt prompt;
  SkipBlanks();
  const int c = ConsoleReadChar();
  // At the end of the input there is no line left to discard.
  if (c >= 0) DiscardLine();
  return c;
}

std::string ReadWord() {
  LinePrompt prompt;
  SkipBlanks();
  std::string word = TakeWord();
  DiscardLine();
  return word;
}

void WaitForEnter() {
  // The pause comes before line mode is switched on.
  platform::SleepMs(1000);
  LinePrompt prompt;
  // Any line counts as Enter, whether it is empty or not.
  DiscardLine();
}

bool WaitForEnterOrStop() {
  platform::SleepMs(1000);
  for (;;) {
    const int key = platform::ConsoleReadChar();
    // Any key other than Enter, X or x is dropped, and the loop waits for the next key.
    if (key == '\n' || key == '\r') return true;
    if (key < 0 || key == 'X' || key == 'x') return false;
  }
}

bool ReadYesKey() {
  const int key = platform::ConsoleReadChar();
  return key == 'Y' || key == 'y';
}

bool StopKeyPressed() {
  // Keys other than X or x are consumed and lost while the loop drains the waiting input.
  while (platform::ConsoleKeyWaiting()) {
    const int key = platform::ConsoleReadChar();
    if (key < 0 || key == 'X' || key == 'x') return true;
  }
  return false;
}

} // namespace tav::updater
