#include "platform/console.h"

#include <conio.h>
#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace tav::platform {
namespace {

struct ConsoleState {
  bool opened = false;
  bool colour = false;   // standard output is a console
  bool console = false;  // standard input is a console: keys through _kbhit/_getch
  bool lineMode = false; // a prompt is reading a line
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  WORD saved = 7;        // the attribute the console had
  unsigned attribute = 7;
  char buffer[256];
  size_t head = 0, tail = 0;
  bool end = false;
};

ConsoleState g;

void RestoreAttribute() {
  if (g.colour && g.attribute != g.saved) SetConsoleTextAttribute(g.out, g.saved);
}

// Ctrl+C, Ctrl+Break, closing the window: the colours go back before the
// system ends the process (FALSE: the default handler still runs).
BOOL WINAPI OnControl(DWORD) {
  RestoreAttribute();
  return FALSE;
}

// Whether a read of standard input (not a console) would find something or
// the end, without waiting.
bool InputWaiting() {
  if (GetFileType(g.in) != FILE_TYPE_PIPE) return true; // a file or a device does not keep a read waiting
  DWORD available = 0;
  if (!PeekNamedPipe(g.in, nullptr, 0, nullptr, &available, nullptr)) return true; // closed: the read sees the end
  return available > 0;
}

// Next key of the console, without echo. Arrows and function keys arrive as
// two codes (0 or 0xE0, then the key's code) and are skipped whole, so their
// second code is never taken for a letter. -1 when none is waiting and wait
// is false.
int ConsoleKey(bool wait) {
  for (;;) {
    if (!wait && !_kbhit()) return -1;
    const int c = _getch();
    if (c != 0 && c != 0xE0) return c;
    _getch();
  }
}

// Makes bytes available in the buffer. Without wait, only takes what has
// already arrived. False when nothing is there (or the input ended).
bool Fill(bool wait) {
  if (g.head < g.tail) return true;
  if (g.end) return false;
  std::fflush(stdout);
  if (g.console && !g.lineMode) {
    const int c = ConsoleKey(wait);
    if (c < 0) return false;
    g.buffer[0] = char(c);
    g.head = 0;
    g.tail = 1;
    return true;
  }
  if (!wait && (g.console || !InputWaiting())) return false;
  // A console in line mode gives one edited, echoed line ending in "\r\n".
  DWORD n = 0;
  if (ReadFile(g.in, g.buffer, sizeof g.buffer, &n, nullptr) && n > 0) {
    g.head = 0;
    g.tail = n;
    return true;
  }
  g.end = true;
  return false;
}

} // namespace

void ConsoleOpen() {
  if (g.opened) return;
  g.opened = true;
  // Unbuffered, as on the console itself: a progress line without its line
  // end is on screen while the instrument works.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  g.in = GetStdHandle(STD_INPUT_HANDLE);
  g.out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  g.colour = GetConsoleScreenBufferInfo(g.out, &info) != 0;
  if (g.colour) g.saved = info.wAttributes;
  DWORD mode = 0;
  g.console = GetConsoleMode(g.in, &mode) != 0;
  std::atexit(ConsoleClose);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void ConsoleClose() {
  if (!g.opened) return;
  std::fflush(stdout);
  RestoreAttribute();
  g.attribute = g.saved;
}

void ConsoleSetAttribute(ConsoleColour colour) {
  const unsigned attribute = unsigned(colour) & 0xFF;
  if (!g.colour) return;
  g.attribute = attribute;
  SetConsoleTextAttribute(g.out, WORD(attribute));
}

bool ConsoleKeyWaiting() { return Fill(false) || g.end; }

int ConsoleReadChar() {
  if (!Fill(true)) return -1;
  return static_cast<unsigned char>(g.buffer[g.head++]);
}

int ConsolePeekChar() {
  if (!Fill(true)) return -1;
  return static_cast<unsigned char>(g.buffer[g.head]);
}

void ConsoleLineMode(bool on) { g.lineMode = on; }

} // namespace tav::platform
