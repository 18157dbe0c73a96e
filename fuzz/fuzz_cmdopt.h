// Fuzz entry for the updater's command line: the option parser and the base
// directory rules.
//
// Input: the arguments, separated by zero bytes (the first is the program
// path), each in a heap block of its own. Checked always: every argument
// that begins with "-" is an option whose value is the one given at its
// first occurrence (the next argument, "null" when that is an option, empty
// at the end); a base directory made from any value ends with one path
// separator and holds no doubled separator, no blank and no ".." (so it
// never climbs above the folder named), and making it again changes
// nothing; the base directory taken from the program path is a leading part
// of that path, up to a separator.
#pragma once
#include "check.h"
#include "platform/files.h"
#include "updater/cmdopt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tav::fuzz {

constexpr size_t kMaxArguments = 64;

inline void CmdOptCheck(bool ok, const char* what) { Check(ok, "command line", what); }

inline void CheckBaseDir(const std::string& dir) {
  const char sep = platform::kPathSeparator;
  CmdOptCheck(!dir.empty() && dir.back() == sep, "base directory does not end with a separator");
  CmdOptCheck(dir.find(std::string(2, sep)) == std::string::npos, "doubled separator in the base directory");
  CmdOptCheck(dir.find(' ') == std::string::npos, "blank in the base directory");
  CmdOptCheck(dir.find("..") == std::string::npos, "\"..\" in the base directory");
  CmdOptCheck(updater::BaseDirFromOption(dir) == dir, "base directory changes when made again");
}

inline int FuzzCmdOpt(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  const char* text = reinterpret_cast<const char*>(data);
  for (size_t at = 0; at <= size && args.size() < kMaxArguments;) {
    const void* nul = at < size ? std::memchr(text + at, '\0', size - at) : nullptr;
    const size_t end = nul != nullptr ? size_t(static_cast<const char*>(nul) - text) : size;
    args.push_back(end > at ? std::string(text + at, end - at) : std::string());
    at = end + 1;
  }
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<char*> argv;
  for (const std::string& a : args) {
    blocks.emplace_back(new char[a.size() + 1]);
    std::memcpy(blocks.back().get(), a.c_str(), a.size() + 1);
    argv.push_back(blocks.back().get());
  }
  argv.push_back(nullptr);

  updater::CmdOpt options(int(args.size()), argv.data());
  options.ParseOptions();
  CmdOptCheck(options.Program() == args[0], "program path differs");
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (!name.starts_with("-")) continue;
    const auto value = options.GetOption(name, name);
    CmdOptCheck(value.has_value(), "option not stored");
    size_t first = 1;
    while (args[first] != name) ++first;
    const std::string expected = first + 1 == args.size()        ? ""
                                 : args[first + 1].starts_with("-") ? "null"
                                                                    : args[first + 1];
    CmdOptCheck(*value == expected, "option value is not the one given first");
    CheckBaseDir(updater::BaseDirFromOption(*value));
  }

  const std::string& other = args.size() > 1 ? args[1] : args[0];
  const std::string dir = updater::BaseDirFromProgram(args[0], other);
  if (!dir.empty()) {
    const std::string& from = args[0].find(platform::kPathSeparator) != std::string::npos ? args[0] : other;
    CmdOptCheck(from.starts_with(dir) && dir.back() == platform::kPathSeparator,
                "program folder is not a leading part of the path");
  }
  return 0;
}

} // namespace tav::fuzz
