// Console of the interactive programs: coloured text, single keys without
// echo, and line prompts.
//
// Keys and lines come from one input buffer, so typed-ahead or piped input is
// never lost between a key read and a prompt. When the input is a terminal,
// keys arrive without echo and without Enter; when it is a pipe or a file,
// its bytes are the keys. Standard output is unbuffered, so prompts and
// progress text are on screen at once.
//
// On Windows the attributes are those of the console (SetConsoleTextAttribute,
// when standard output is a console); keys on a console are read with
// _kbhit/_getch, which also take arrows and function keys: those are skipped
// whole. The attribute the console had is put back at exit and on Ctrl+C.
#pragma once

namespace tav::platform {

// Prepares the console once per process. The console is put back as it was
// at exit and on SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE and SIGABRT (the
// signal then ends the process as usual), and while the process is stopped
// by job control (SIGTSTP; SIGCONT brings the keys back).
void ConsoleOpen();
// Puts the console back as it was; harmless when it is already.
void ConsoleClose();

// The console's text attributes, by the colour they show: bits 0-3 are the
// foreground, bits 4-7 the background (1 blue, 2 green, 4 red, 8 bright in each).
enum class ConsoleColour : unsigned {
  Green = 2,
  Red = 4,
  Magenta = 5, // red and blue
  Yellow = 6,  // dark yellow: red and green
  Normal = 7,  // light grey on black; every coloured passage ends with it
  Grey = 8,    // bright black
  BrightCyan = 11,
  BrightRed = 12,
  BrightMagenta = 13,
  BrightYellow = 14,
  OnRed = 64,  // black on a red background
};

// Attribute for what follows, until the next call. Shown only when standard
// output is a terminal (as ANSI escape sequences); otherwise nothing is written.
// Works without ConsoleOpen as well (the library's coloured lines).
void ConsoleSetAttribute(ConsoleColour colour);

// True when a key (or a byte, or the end of the input) is waiting.
bool ConsoleKeyWaiting();
// Next byte of the input, waiting for it; -1 at the end of the input.
int ConsoleReadChar();
// The byte ConsoleReadChar would return, without taking it.
int ConsolePeekChar();
// On a terminal: echo and line editing on (for a prompt) or off (for keys).
void ConsoleLineMode(bool on);

} // namespace tav::platform
