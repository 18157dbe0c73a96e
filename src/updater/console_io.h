// Console conventions of the updater: operation progress lines and line
// prompts. Keys and prompts share the console's one input buffer.
//
// All updater output goes through C stdio, as the library's own lines do;
// standard output is unbuffered, so both appear in program order.
#pragma once
#include <string>

#include "platform/console.h"

namespace tav::updater {

using platform::ConsoleColour;

// printf in the given colour, then back to ConsoleColour::Normal.
[[gnu::format(printf, 2, 3)]] void PrintColoured(ConsoleColour colour, const char* format, ...);

// "\r<label>..." without a line end: the next output continues or
// overwrites the progress line.
void LogStart(const char* label);
// Code not 0: the error " ERR#<code>: <label>  " in red, then "   \n".
// Code 0: the progress line is blanked and the cursor left at its start.
// Returns code.
int LogResult(const char* label, int code);
// As LogResult, as a warning (" WARN#<code>: <label>  " in magenta, then
// "\n"); code 0 prints "\r".
int LogWarning(const char* label, int code);

// Line prompts. Each reads its answer, then discards the rest of the line
// (at most 100 characters, through the newline) so that a long or bad answer
// does not leak into the next prompt.

// One non-blank character; -1 at the end of the input.
int ReadNonBlank();
// One blank-delimited word; empty at the end of the input.
std::string ReadWord();
// Waits 1000 ms, then for the operator's Enter.
void WaitForEnter();
// As WaitForEnter, but X or x gives up at once (so does the end of the
// input): true for Enter, false when the operator gave up.
bool WaitForEnterOrStop();
// Waits for one key: true for Y or y; any other key or the end of the input
// is a no.
bool ReadYesKey();
// Reads the keys waiting, without blocking: true when one is X or x, or the
// input has ended (the operator asks to stop waiting).
bool StopKeyPressed();

// Parts of the prompts above, for answers of other shapes. LinePrompt turns
// echo and line editing on for its lifetime.
struct LinePrompt {
  LinePrompt();
  ~LinePrompt();
  LinePrompt(const LinePrompt&) = delete;
  LinePrompt& operator=(const LinePrompt&) = delete;
};
void SkipBlanks();
std::string TakeWord();
// A decimal integer with optional sign; 0 when there is none.
long TakeNumber();
// Discards at most 100 characters, through the next newline.
void DiscardLine();

} // namespace tav::updater
