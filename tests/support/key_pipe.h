// Keys for code under test that reads the console, in-process: standard
// input becomes a pipe that stays open until the process ends (the console
// takes the end of its input as the end of all keys, for good).
#pragma once
#include <unistd.h>

#include <string_view>

namespace tav::test {

// The pipe's writing end, made on the first call; -1 when it cannot be made.
// Call it before anything reads the console.
inline int KeyPipe() {
  static const int keys = [] {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) return -1;
    return fds[1];
  }();
  return keys;
}

// True when every key went into the pipe.
inline bool SendKeys(std::string_view keys) {
  return write(KeyPipe(), keys.data(), keys.size()) == ssize_t(keys.size());
}
inline bool SendKey(char key) { return SendKeys(std::string_view(&key, 1)); }

} // namespace tav::test
