// Command-line parsing shared by tavsurvey's subcommands.
//
// WalkArguments walks the arguments after the subcommand's name, in the
// order every subcommand takes them: "--help" or "-h" ends the walk with
// help; a name the subcommand calls a flag takes no value; one word without
// "--" is the survey's BASE; any other argument is an option whose value is
// the next argument. The subcommand handles flags and options; the walk
// reports the problems they share ("<command> takes one survey", "missing
// value after <option>").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace survey {

// text as a number within [lo, hi], with nothing else in it.
bool ParseNumber(std::string_view text, double lo, double hi, double& value);
// An EPSG code: a whole number from 1024 to 999999.
bool ParseEpsg(std::string_view text, int& code);
// "YYYY-MM-DD" as milliseconds since the epoch at 00:00 UTC of that day.
bool ParseDate(const char* text, int64_t& ms);

struct ArgumentWalk {
  bool help = false;
  std::string problem; // empty: every argument was taken
};

// flag(name): true when name is a flag (and was taken). option(name, value):
// "" when taken, else the problem. The first problem ends the walk.
template <class Flag, class Option>
ArgumentWalk WalkArguments(int argc, char** argv, std::string_view command, std::string& base, Flag flag,
                           Option option) {
  ArgumentWalk walk;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      walk.help = true;
      return walk;
    }
    if (flag(arg)) continue;
    if (arg.substr(0, 2) != "--") {
      if (!base.empty()) {
        walk.problem = std::string(command) + " takes one survey";
        return walk;
      }
      base = std::string(arg);
      continue;
    }
    if (i + 1 >= argc) {
      walk.problem = "missing value after " + std::string(arg);
      return walk;
    }
    walk.problem = option(arg, argv[++i]);
    if (!walk.problem.empty()) return walk;
  }
  return walk;
}

} // namespace survey
