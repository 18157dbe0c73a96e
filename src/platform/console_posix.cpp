#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tav::platform {
namespace {

constexpr char kReset[] = "\033[0m";
constexpr ConsoleColour kNormal = ConsoleColour::Normal;

struct ConsoleState {
  bool opened = false;
  bool colour = false;     // standard output is a terminal
  bool terminal = false;   // standard input is a terminal
  bool keyMode = false;    // terminal switched to keys without echo
  ConsoleColour attribute = kNormal;
  termios saved{};         // the terminal as the program found it
  termios keys{};          // the same without echo and line editing
  char buffer[256];
  size_t head = 0, tail = 0;
  bool end = false;
};

ConsoleState g;

void ApplyKeyMode(bool on) {
  if (!g.terminal || g.keyMode == on) return;
  tcsetattr(STDIN_FILENO, TCSANOW, on ? &g.keys : &g.saved);
  g.keyMode = on;
}

// Job control: while the program is stopped the shell has the terminal as it
// was; keys come back when the program continues.
void OnStop(int) {
  const int saved = errno;
  if (g.keyMode) tcsetattr(STDIN_FILENO, TCSANOW, &g.saved);
  raise(SIGSTOP);
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  if (g.keyMode) tcsetattr(STDIN_FILENO, TCSANOW, &g.keys);
  errno = saved;
}

void OnSignal(int sig) {
  // Only async-signal-safe calls here.
  if (g.keyMode) tcsetattr(STDIN_FILENO, TCSANOW, &g.saved);
  if (g.colour && g.attribute != kNormal) {
    ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Makes bytes available in the buffer. Without wait, only takes what has
// already arrived. False when nothing is there (or the input ended).
bool Fill(bool wait) {
  if (g.head < g.tail) return true;
  if (g.end) return false;
  std::fflush(stdout);
  if (!wait) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
  }
  for (;;) {
    ssize_t n = read(STDIN_FILENO, g.buffer, sizeof g.buffer);
    if (n > 0) {
      g.head = 0;
      g.tail = size_t(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    g.end = true;
    return false;
  }
}

unsigned AnsiColour(unsigned rgbi) {
  // Attribute bits are blue 1, green 2, red 4; ANSI counts red 1, green 2, blue 4.
  return ((rgbi & 4) >> 2) | (rgbi & 2) | ((rgbi & 1) << 2);
}

} // namespace

void ConsoleOpen() {
  if (g.opened) return;
  g.opened = true;
  g.colour = isatty(STDOUT_FILENO) == 1;
  // Unbuffered, as a console is: a progress line without its line end is on
  // screen while the instrument works, and in order with standard error.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  g.terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &g.saved) == 0;
  g.keys = g.saved;
  g.keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
  g.keys.c_cc[VMIN] = 1;
  g.keys.c_cc[VTIME] = 0;
  std::atexit(ConsoleClose);
  const auto handle = [](int sig, void (*handler)(int)) {
    struct sigaction sa{}, old{};
    // A signal the program was started to ignore stays ignored (nohup).
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  };
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGABRT}) handle(sig, OnSignal);
  if (g.terminal) {
    handle(SIGTSTP, OnStop);
    handle(SIGCONT, OnContinue);
  }
  ApplyKeyMode(true);
}

void ConsoleClose() {
  if (!g.opened) return;
  std::fflush(stdout);
  if (g.colour && g.attribute != kNormal) {
    std::fputs(kReset, stdout);
    std::fflush(stdout);
    g.attribute = kNormal;
  }
  ApplyKeyMode(false);
}

void ConsoleSetAttribute(ConsoleColour colour) {
  // Code that never opens the console (the library) colours a terminal too.
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  if (!(g.opened ? g.colour : terminal)) return;
  g.attribute = colour;
  if (colour == kNormal) {
    std::fputs(kReset, stdout);
    return;
  }
  const unsigned attribute = static_cast<unsigned>(colour) & 0xFF;
  const unsigned fg = attribute & 0xF, bg = attribute >> 4;
  const unsigned fgCode = (fg & 8 ? 90 : 30) + AnsiColour(fg & 7);
  if (bg == 0)
    std::printf("\033[0;%um", fgCode);
  else
    std::printf("\033[0;%u;%um", fgCode, (bg & 8 ? 100 : 40) + AnsiColour(bg & 7));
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

void ConsoleLineMode(bool on) { ApplyKeyMode(!on); }

} // namespace tav::platform
