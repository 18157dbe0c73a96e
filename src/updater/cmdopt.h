// Command line of the updater.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tav::updater {

// Options are the arguments that begin with "-"; the argument after an
// option is its value unless it is an option itself (the open option then
// gets "null"); an option at the very end gets an empty value. The first
// occurrence of an option wins.
class CmdOpt {
public:
  CmdOpt(int argc, char** argv);
  virtual ~CmdOpt() = default;

  void ParseOptions();
  // The value of the long form, else of the short form.
  std::optional<std::string> GetOption(const std::string& longName, const std::string& shortName) const;
  const std::string& Program() const { return program_; }

private:
  int argc_;
  char** argv_;
  std::string program_;
  std::map<std::string, std::string> options_;
};

// Replaces every occurrence of from, left to right; the scan resumes behind
// each inserted text, so replacements never overlap.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// Base directory from the --dir value: one path separator ("/", "\\" on
// Windows) appended, blanks removed, every run of separators made one and
// every run of dots made "." (so the path never climbs above the folder it
// names; "a/ /..../b" gives "a/./b/").
std::string BaseDirFromOption(const std::string& value);
// Base directory without --dir: argv[0] up to and including its last separator;
// when argv[0] has none (started through the search path), the folder of
// programPath; empty when that is unknown too.
std::string BaseDirFromProgram(const std::string& argv0, const std::string& programPath);

// Prints the usage text and ends the process with code 100.
[[noreturn]] void PrintUsage();

} // namespace tav::updater
