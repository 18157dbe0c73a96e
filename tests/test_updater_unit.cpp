// Updater pieces that need no instrument: command line, base directory,
// folder codes, firmware kinds and the progress lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/ports.h"
#include "updater/cmdopt.h"
#include "updater/console_io.h"
#include "updater/folder_code.h"
#include "updater/updater.h"

using namespace tav::updater;

namespace {

// Owns copies of the arguments and a char* array into them, giving CmdOpt the argc/argv pair that
// a program's main receives.
struct Args {
  std::vector<std::string> text;
  std::vector<char*> argv;
  explicit Args(std::initializer_list<const char*> list) : text(list.begin(), list.end()) {
    // Pointers are taken only after text holds every string, so no later growth of text can move
    // them.
    for (std::string& t : text) argv.push_back(t.data());
  }
  int argc() { return int(argv.size()); }
};

// Traced rows: an option followed by another option reads as the string "null", an option at the
// end reads as empty, only the first word after an option is its value, and words before any
// option are ignored.
TEST(CmdOpt, ParsesOptionsAsTheOperatorWritesThem) {
  struct Case {
    std::initializer_list<const char*> args;
    const char* longName;
    const char* shortName;
    const char* expected; // nullptr: absent
  } cases[] = {
      {{"prog", "--com", "4"}, "--com", "-c", "4"},
      {{"prog", "-c", "4"}, "--com", "-c", "4"},
      {{"prog", "-c", "-d", "x"}, "--com", "-c", "null"},
      {{"prog", "-c", "-d", "x"}, "--dir", "-d", "x"},
      {{"prog", "--dir"}, "--dir", "-d", ""},
      {{"prog", "stray", "--dir", "a", "b"}, "--dir", "-d", "a"},
      {{"prog", "-c", "3", "-c", "5"}, "--com", "-c", "3"},
      {{"prog", "-c", "3", "--com", "5"}, "--com", "-c", "5"}, // the long form is looked up first
      {{"prog", "-c", "-c", "5"}, "--com", "-c", "null"},      // first occurrence wins
      {{"prog", "stray"}, "--com", "-c", nullptr},
      {{"prog", "-h"}, "--help", "-h", ""},
      {{"prog"}, "--help", "-h", nullptr},
  };
  for (const Case& c : cases) {
    Args args(c.args);
    CmdOpt opt(args.argc(), args.argv.data());
    opt.ParseOptions();
    // GetOption returns an empty optional when neither spelling appears, which the rows with
    // expected nullptr check.
    std::optional<std::string> value = opt.GetOption(c.longName, c.shortName);
    // The label names the option and the full command line, so a failing row can be told apart.
    std::string label = std::string(c.longName) + " of";
    for (const char* a : c.args) label += std::string(" ") + a;
    if (!c.expected) {
      EXPECT_FALSE(value) << label;
    } else {
      ASSERT_TRUE(value) << label;
      EXPECT_EQ(*value, c.expected) << label;
    }
  }
}

// In "///" the first "//" becomes "/" and the scan resumes at index 1, where only one "/" remains,
// giving "//"; an empty search string leaves the text unchanged.
TEST(ReplaceAll, ScansLeftToRightWithoutOverlap) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  } cases[] = {
      {"a//b//c", "//", "/", "a/b/c"},
      {"///", "//", "/", "//"},   // resumes behind the inserted text
      {"....", "..", ".", ".."},
      {"aaa", "a", "aa", "aaaaaa"}, // inserted text is not scanned again
      {"a b  c", " ", "", "abc"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.expected) << c.text;
}

// The paths of the cases are written with "/": the system's separator
// ("\\" on Windows) takes its place.
std::string Native(std::string path) {
  std::replace(path.begin(), path.end(), '/', tav::platform::kPathSeparator);
  return path;
}

// BaseDirFromOption drops spaces, turns each run of two or more dots into one, collapses repeated
// separators and appends one separator; "null" is treated as an ordinary folder name.
TEST(BaseDir, FromOptionAndFromProgram) {
  struct Case {
    const char* value;
    const char* expected;
  } options[] = {
      {"/a b/../x", "/ab/./x/"},
      {"C:/a b/../x", "C:/ab/./x/"},
      {"/data//tav", "/data/tav/"},
      {"/data/tav/", "/data/tav/"},
      {"rel", "rel/"},
      {"null", "null/"},
      {"a/ /..../b", "a/./b/"}, // runs of dots and separators, however long, cannot climb
      {"///data///tav", "/data/tav/"},
      {".../x", "./x/"},
  };
  // Native is applied to both sides, so each row holds on Windows and POSIX alike.
  for (const Case& c : options) EXPECT_EQ(BaseDirFromOption(Native(c.value)), Native(c.expected)) << c.value;

  // BaseDirFromProgram keeps the directory part of the name the program was started with, even a
  // relative one; a bare name falls back on the directory of the full path, and with no full path
  // the result is empty.
  EXPECT_EQ(BaseDirFromProgram(Native("build/bin/TAVcFW32"), Native("/work/build/bin/TAVcFW32")),
            Native("build/bin/"));
  EXPECT_EQ(BaseDirFromProgram(Native("./TAVcFW32"), Native("/x/TAVcFW32")), Native("./"));
  EXPECT_EQ(BaseDirFromProgram("TAVcFW32", Native("/opt/tav/TAVcFW32")), Native("/opt/tav/"));
  EXPECT_EQ(BaseDirFromProgram("TAVcFW32", ""), "");
}

// ComPortNumber accepts COM in any case followed only by digits and returns their value, COM0
// included; anything else gives -1.
TEST(PortNames, NumberOfComNames) {
  struct Case {
    const char* name;
    long number; // -1: not a port name
  } cases[] = {
      {"COM3", 3}, {"com12", 12}, {"Com7", 7}, {"COM0", 0}, {"COM123456789", 123456789},
      {"COM", -1}, {"COM1A", -1}, {"LPT1", -1}, {"", -1}, {"COM 1", -1}, {"COM-1", -1},
      {"COM1234567890", -1}, // more digits than a number holds here
  };
  for (const Case& c : cases) EXPECT_EQ(tav::platform::ComPortNumber(c.name), c.number) << c.name;
}

// Kinds are K 1, P 2, H 3, T 4 and Q 5, and anything else gives 0 with an empty code and number 0;
// lowercase k is accepted but lowercase h is not. K and P pad the last field to at least three
// digits, T becomes K3 and Q becomes PQ with four digits, and H becomes KH plus H or L from bit 13
// of the status word. A failed status read empties the code but keeps the kind and number.
TEST(FolderCode, NamesGiveCodesKindsAndNumbers) {
  struct Case {
    const char* name;
    uint32_t status; // status word the instrument reports
    bool statusOk;
    const char* code;
    int kind;
    long number;
  } cases[] = {
      {"K2-000-7087", 0, true, "K2-000-7087", 1, 7087},
      {"KH-000-016L", 0, true, "K2-000-016", 1, 16},
      {"H-000-016", 1u << 13, true, "KH-000-016H", 3, 16},
      {"H-000-016", 0, true, "KH-000-016L", 3, 16},
      {"H-000-016", 1u << 13, false, "", 3, 16},
      {"KH16", 0, true, "K2-000-006", 1, 6},
      {"k2-001-042", 0, true, "K2-001-042", 1, 42},
      {"P2-000-12", 0, true, "P2-000-012", 2, 12},
      {"T3-000-7", 0, true, "K3-000-0007", 4, 7},
      {"Q2-000-5", 0, true, "PQ-000-0005", 5, 5},
      {"h-000-016", 0, true, "", 0, 0},
      {"X2-000-016", 0, true, "", 0, 0},
      {"K", 0, true, "K2-000-000", 1, 0},
      {"", 0, true, "", 0, 0},
      {"K2-99999999999999999999-9999999999999", 0, true, "K2-2147483647-2147483647", 1, 2147483647},
      {"H-0-99999999999-7", 1u << 13, true, "KH--2147483648-007H", 3, 7},
  };
  for (const Case& c : cases) {
    int calls = 0;
    // The status callback counts how often it runs, writes the row's status word and reports
    // whether the read worked.
    FolderCode f = MakeFolderCode(c.name, [&](uint32_t& word) {
      ++calls;
      word = c.status;
      return c.statusOk;
    });
    EXPECT_EQ(f.code, c.code) << c.name;
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.number, c.number) << c.name;
    EXPECT_EQ(calls, c.name[0] == 'H' ? 1 : 0) << c.name; // only H asks the instrument
  }
}

TEST(FolderCode, LongNumbersStayWithinTheCodeBuffer) {
  // A null callback is allowed here because a K name never asks for the status word; the code must
  // fit in 31 characters and keep its K2- prefix despite the oversized fields.
  FolderCode f = MakeFolderCode("K2-99999999999-99999999999", nullptr);
  EXPECT_LE(f.code.size(), 31u);
  EXPECT_EQ(f.code.rfind("K2-", 0), 0u);
}

// Markers map to kinds: VOVIZ 0, VERIR 1, ARMPQ 2 and RURURA 4. Six digits after the marker's dot
// up to 220725, or none at all, count as old; 220726 onward counts as new.
TEST(ImageKind, MarkersAndFirmwareDate) {
  struct Case {
    const char* version;
    int kind;
    bool old;
  } cases[] = {
      {"VOVIZ.220725", 0, true},    {"VOVIZ.220726", 0, false}, {"TAV VERIR.230101b", 1, false},
      {"ARMPQ.190101", 2, true},    {"RURURA.240101", 4, false}, {"VOVIZ.", 0, true},
      {"RURURA.1 VOVIZ.230101", 0, false}, // markers are tried in order
  };
  for (const Case& c : cases) {
    // old starts as the opposite of the expected value, so the check proves that the call wrote
    // it.
    bool old = !c.old;
    EXPECT_EQ(ImageKindFromVersion(c.version, old), c.kind) << c.version;
    EXPECT_EQ(old, c.old) << c.version;
  }
  bool old = true;
  // A version with no known marker gives -1 and leaves old untouched.
  EXPECT_EQ(ImageKindFromVersion("XYZ.230101", old), -1);
  EXPECT_TRUE(old); // unchanged
}

// LogStart writes "\rGetBaud...". A zero result wipes the line with spaces and returns the cursor,
// a non-zero one appends ERR# or WARN# with the code and name and ends the line, and a zero
// warning adds only a carriage return. Both calls return the code they were given.
TEST(LogLines, ProgressResultAndWarning) {
  struct Case {
    bool warning;
    int code;
    const char* expected;
  } cases[] = {
      {false, 0, "\rGetBaud...\r              \r"},
      {false, 7, "\rGetBaud... ERR#7: GetBaud     \n"},
      {false, -1, "\rGetBaud... ERR#-1: GetBaud     \n"},
      {true, 0, "\rGetBaud...\r"},
      {true, 2, "\rGetBaud... WARN#2: GetBaud  \n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    LogStart("GetBaud");
    int r = c.warning ? LogWarning("GetBaud", c.code) : LogResult("GetBaud", c.code);
    // Flushing pushes buffered stdio output into the capture before it is read back.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.code;
    EXPECT_EQ(r, c.code);
  }
}

TEST(LogLines, OffATerminalNoColourIsWritten) {
  testing::internal::CaptureStdout();
  // Captured stdout is not a terminal, so the text must come out without colour escape sequences.
  PrintColoured(ConsoleColour::BrightRed, " No installed ports visible!\n ");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " No installed ports visible!\n ");
}

} // namespace
