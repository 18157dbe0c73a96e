/*
 * Holds the updater's command-line handling: a CmdOpt built from argc and argv collects options
 * into a map when ParseOptions runs, and GetOption reads them back afterwards. The free functions
 * derive the base directory either from the --dir value or from the program's own path, using
 * ReplaceAll for the clean-up. PrintUsage prints the option, key and exit-code tables and ends the
 * process.
 */
#include "updater/cmdopt.h"

#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "updater/updater.h"

namespace tav::updater {

CmdOpt::CmdOpt(int argc, char** argv) : argc_(argc), argv_(argv), program_(argc > 0 ? argv[0] : "") {}

// Keys keep their dashes, so lookups must use "--com" or "-c". For example, "-c 4 -d" gives
// {"-c":"4", "-d":""}, and "-c -d x" gives {"-c":"null", "-d":"x"}. emplace never replaces a key,
// so a repeated option keeps its first value. An argument that follows no open option is dropped.
void CmdOpt::ParseOptions() {
  std::optional<std::string> open;
  for (int i = 1; i < argc_; ++i) {
    std::string arg = argv_[i];
    if (arg.starts_with("-")) {
      if (open) options_.emplace(*open, "null");
      open = std::move(arg);
    } else if (open) {
      options_.emplace(*open, std::move(arg));
      open.reset();
    }
  }
  if (open) options_.emplace(*open, "");
}

std::optional<std::string> CmdOpt::GetOption(const std::string& longName, const std::string& shortName) const {
  if (auto it = options_.find(longName); it != options_.end()) return it->second;
  if (auto it = options_.find(shortName); it != options_.end()) return it->second;
  return std::nullopt;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty from would match at every position and never end the loop, so the text is returned
  // unchanged.
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

namespace {

// Replaces from (longer than to) until none is left: one pass of ReplaceAll
// leaves "//" of "///" and ".." of "...".
std::string ReplaceUntilGone(std::string text, std::string_view from, std::string_view to) {
  while (text.find(from) != std::string::npos) text = ReplaceAll(std::move(text), from, to);
  return text;
}

} // namespace

// The separator is appended even when the value already ends with one. The collapse step then
// merges the pair: "C:\\revazi\\" becomes "C:\\revazi\\\\", then "C:\\revazi\\".
std::string BaseDirFromOption(const std::string& value) {
  const std::string separator(1, platform::kPathSeparator);
  // Blanks go first: "a/ /b" would otherwise keep a doubled separator.
  std::string dir = ReplaceAll(value + separator, " ", "");
  dir = ReplaceUntilGone(std::move(dir), separator + separator, separator);
  return ReplaceUntilGone(std::move(dir), "..", ".");
}

std::string BaseDirFromProgram(const std::string& argv0, const std::string& programPath) {
  // argv0 "./bin/TAVcFW32" gives "./bin/". A bare "TAVcFW32" falls back to programPath's folder.
  const std::string& path = argv0.find(platform::kPathSeparator) != std::string::npos ? argv0 : programPath;
  const size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void PrintUsage() {
  static const char* const lines[] = {
      "\rUsage (use short or long option):",
      "\rtesttav [-h,--help] [-c,--com] 4 [-d,--dir] \"C:\\REVAzi\"]",
      " --help              For printing this help",
      " --com 4             For COM4-Port name to use",
      " --dir C:\\revazi     For base directory",
      " --typefw 0          For type of TAV (0,1,2,4)",
      " --setcfg KH16       For TAV2H-16",
  };
  std::printf("\n");
  for (const char* line : lines) std::printf("%s\r\n", line);
  std::printf("\r\n");

  // The lines above are those of the first Windows version; what this
  // program takes on this system follows.
#if defined(_WIN32)
  const char* const port = "COMn or a port number from the list (4 for COM4)";
  const char* const dir = "C:\\revazi";
#else
  const char* const port = "a device path (/dev/ttyUSB0) or a number from the port list";
  const char* const dir = "/home/me/revazi";
#endif
  std::printf("TAVcFW32 on this system:\n");
  std::printf("  TAVcFW32 [-c PORT] [-d FOLDER] [-t KIND] [-s NAME] [--version] [-h]\n");
  std::printf("  -c, --com PORT      %s;\n"
              "                      without it the ports are listed and asked for\n",
              port);
  std::printf("  -d, --dir FOLDER    base folder (%s) for saved settings and factory folders;\n"
              "                      default: the program's folder\n",
              dir);
  std::printf("  -t, --typefw KIND   kind when the firmware does not tell: 0 TAV2, 1 TAV2H, 2 PLOVQ, 4 stepped\n");
  std::printf("  -s, --setcfg NAME   for the L key: a factory folder name (K2-000-7087) or a saved run (004711)\n");
  std::printf("      --version       print the version and end\n");
  std::printf("  -h, --help          print this text and end\n");
  std::printf("F looks for the firmware image in the working folder, then in its FirmWare folder (any letter\n"
              "case); R takes its three files from the working folder.\n");
  std::printf("Keys:\n");
  for (const KeyText& key : kKeyTexts) std::printf("  %s\n", key.usage);
  std::printf("Exit codes:\n");
  for (const ExitCodeText& code : kExitCodes) std::printf("  %3d  %s\n", code.code, code.meaning);
  // Every caller stops here, because the process always ends with kExitUsage after printing.
  std::exit(kExitUsage);
}

} // namespace tav::updater
