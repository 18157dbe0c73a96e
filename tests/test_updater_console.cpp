// Updater console colours as a terminal sees them (Linux only: the child
// process writes to a pseudo-terminal).
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console.h"
#include "pty.h"
#include "updater/console_io.h"

using namespace tav::updater;
using tav::platform::ConsoleColour;

namespace {

// What print writes when standard output is a terminal: it runs in a child
// process (the console is opened once per process) whose standard output is
// a pseudo-terminal and whose standard input is not a terminal.
std::string OnTerminal(const std::function<void()>& print) {
  tav::test::Pty pty;
  if (!pty.Ok()) return "no pty";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(in, STDIN_FILENO) < 0) _exit(1);
    tav::platform::ConsoleOpen();
    print();
    std::fflush(stdout);
    _exit(0);
  }
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child || status != 0) return "child failed";
  std::string text;
  char buffer[512];
  while (size_t n = pty.Read(buffer, sizeof buffer, 100)) text.append(buffer, n);
  return text;
}

TEST(LogLines, OnATerminalFailuresAreColouredAndTheNormalColourFollows) {
  struct Case {
    std::function<void()> print;
    const char* expected;
  } cases[] = {
      {[] { LogResult("GetBaud", 7); }, "\033[0;31m ERR#7: GetBaud  \033[0m   \n"},
      {[] { LogWarning("GetBaud", 2); }, "\033[0;35m WARN#2: GetBaud  \033[0m\n"},
      {[] { LogResult("GetBaud", 0); }, "\r              \r"},
      // Console attributes count blue 1, red 4; the terminal's codes the other way round.
      {[] { PrintColoured(ConsoleColour::BrightCyan, "%d", 11); }, "\033[0;96m11\033[0m"},
      {[] { PrintColoured(ConsoleColour::Yellow, "menu"); }, "\033[0;33mmenu\033[0m"},
      {[] { PrintColoured(ConsoleColour::OnRed, "note"); }, "\033[0;30;41mnote\033[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(OnTerminal(c.print), c.expected);
  }
}

} // namespace
