/*
 * Tests IniDocument, the section/key/value store behind the configuration files, together with the
 * JoinUInt, JoinFloat and Trim helpers. Dump flattens a document into one string, so each test can
 * compare a whole parse result, including section and entry order, in a single assertion. Parse
 * tests cover single lines and whole documents, save tests check the exact bytes written and that
 * they load back the same, and file tests check what failed loads and saves do. Getter tables show
 * when a value is parsed and when the caller's default comes back. Random and huge input checks
 * that parsing ends and that saved text parses back unchanged.
 */
#include "config/ini.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <random>

namespace tav {
namespace {

using namespace std::string_view_literals;
using test::ReadBytes;
using test::TempDir;

// "[name] key=value key=value | [name] ..." for comparing whole documents.
std::string Dump(const IniDocument& doc) {
  // Sections are joined with " | " only after the first, so a document with no sections dumps as
  // an empty string.
  std::string out;
  for (const auto& [name, section] : doc.Sections()) {
    if (!out.empty()) out += " | ";
    out += "[" + name + "]";
    // Entries are printed in the order Entries() yields them, so the expected strings also pin the
    // order of keys.
    for (const auto& [key, value] : section.Entries()) out += " " + key + "=" + value;
  }
  return out;
}

// A fresh document is used for each parse, so nothing from an earlier case can leak into the
// result.
std::string DumpParsed(std::string_view bytes) {
  IniDocument doc;
  doc.Parse(bytes);
  return Dump(doc);
}

struct LineCase {
  const char* line;
  const char* document; // after "[S]\n" and the line
};

TEST(IniParseTest, EachLineKind) {
  const LineCase cases[] = {
      {"", "[S]"},
      {"  \t ", "[S]"},
      {"# note : not a key", "[S]"},
      {"key : value", "[S] key=value"},
      {"  key:value  ", "[S] key=value"},
      {"key :", "[S] key="},
      {": value", "[S] =value"},
      {"key : value # note", "[S] key=value # note"},
      {"key : a : b", "[S] key=a : b"},
      {"a\\:b : c", "[S] a:b=c"},
      {"a\\:b\\:c : d\\:e", "[S] a:b:c=d\\:e"},
      {"no separator", "[S]"},
      {"only\\: escaped", "[S]"},
      {"[ FREQS ] # comment", "[S] | [FREQS]"},
      {"[A]B]", "[S] | [A]B]"},
      {"[A] trailing : text", "[S] | [A]"},
      {"[]", "[S] | []"},
      {"[S]", "[S]"},
      {"[ABC", "[S]"},
      {"[x:1", "[S] [x=1"},
      {"[x:1 # cut", "[S] [x=1"},
      {"[#x]", "[S]"},
      {"k\xE9y : v\xFF", "[S] k\xE9y=v\xFF"},
  };
  // "[S]\n" is put before each line because keys before the first header are dropped; an expected
  // "[S]" alone means the line added nothing, as with "[S]" itself, which reopens the same
  // section.
  for (const LineCase& c : cases) {
    EXPECT_EQ(DumpParsed(std::string("[S]\n") + c.line), c.document) << "line: " << c.line;
  }
}

TEST(IniParseTest, DocumentRules) {
  // Keys before the first header are dropped.
  EXPECT_EQ(DumpParsed("a : 1\n[S]\nb : 2"), "[S] b=2");
  // A repeated key keeps its first position and its last value; a repeated
  // header reopens the first section.
  EXPECT_EQ(DumpParsed("[A]\nx : 1\ny : 2\n[B]\nz : 3\n[A]\nx : 9\nw : 4"),
            "[A] x=9 y=2 w=4 | [B] z=3");
  // Carriage returns and zero bytes are dropped wherever they stand.
  EXPECT_EQ(DumpParsed("[A]\r\nk\0e\ry : v\0al\r"sv), "[A] key=val");
  // Line ends do not matter.
  const std::string expected = "[A] a=1 b=2 | [B] c=3";
  // LF, CRLF and mixed line ends with extra blank lines all give the same dump.
  EXPECT_EQ(DumpParsed("[A]\na : 1\nb : 2\n[B]\nc : 3\n"), expected);
  EXPECT_EQ(DumpParsed("[A]\r\na : 1\r\nb : 2\r\n\r\n[B]\r\nc : 3"), expected);
  EXPECT_EQ(DumpParsed("[A]\na : 1\r\nb : 2\n\n\n[B]\r\nc : 3"), expected);
}

TEST(IniSaveTest, WritesTheExactBytes) {
  IniDocument doc;
  doc.Set("A", {{"a1", "one"}, {"a2", "two"}});
  doc.Set("B", "b1", "three");
  // Text writes CRLF line ends, "key : value", and a blank line between sections, with no line end
  // after the last entry.
  EXPECT_EQ(doc.Text(), "[A]\r\na1 : one\r\na2 : two\r\n\r\n[B]\r\nb1 : three");

  IniDocument other;
  other.Section("Empty");
  other.Set(" Keys ", " a:b ", "  padded value \t");
  // A section with no entries is still written. The name, key and value are trimmed, and the colon
  // inside the key is written back as "\:".
  EXPECT_EQ(other.Text(), "[Empty]\r\n\r\n[Keys]\r\na\\:b : padded value");

  TempDir dir;
  std::string path = dir.File("doc.ini");
  ASSERT_TRUE(doc.Save(path.c_str()));
  EXPECT_EQ(ReadBytes(path), doc.Text());
  // Saving an empty document leaves a zero-byte file rather than keeping the old content.
  ASSERT_TRUE(IniDocument().Save(path.c_str())); // replaces the content
  EXPECT_EQ(ReadBytes(path), "");
}

TEST(IniSaveTest, SavedDocumentsLoadBackTheSame) {
  IniDocument doc;
  // An unclosed "[x:1" becomes the key "[x" in [A], "[A]B]" names a section "A]B", and " : empty
  // key" gives an empty key.
  doc.Parse("[A]\na\\:b : c\n[x:1\nkey : value # note\n[A]B]\n[]\n : empty key\n");
  TempDir dir;
  std::string path = dir.File("doc.ini");
  ASSERT_TRUE(doc.Save(path.c_str()));
  IniDocument back;
  ASSERT_TRUE(back.Load(path.c_str()));
  EXPECT_EQ(Dump(back), Dump(doc));
  EXPECT_EQ(Dump(back), "[A] a:b=c [x=1 key=value # note | [A]B] | [] =empty key");
}

TEST(IniFileTest, LoadAndSaveFailures) {
  TempDir dir;
  IniDocument doc;
  doc.Set("A", "a", "1");
  const std::string missing = dir.File("missing.ini");
  const std::string dirPath = dir.Path().string();
  // Null, empty, missing and directory paths each fail. "a" is set before every try, so each
  // failure is shown to clear the document again.
  for (const char* path : {static_cast<const char*>(nullptr), "", missing.c_str(), dirPath.c_str()}) {
    doc.Set("A", "a", "1");
    EXPECT_FALSE(doc.Load(path)) << (path ? path : "null");
    EXPECT_TRUE(doc.Sections().empty()) << "a failed load leaves the document empty";
  }

  doc.Set("A", "a", "1");
  const std::string noFolder = dir.File("no/such/folder.ini");
  for (const char* path : {static_cast<const char*>(nullptr), "", noFolder.c_str(), dirPath.c_str()}) {
    EXPECT_FALSE(doc.Save(path)) << (path ? path : "null");
  }
  // The file opens but the data never reaches the disk.
  if (std::filesystem::exists("/dev/full")) {
    // /dev/full opens for writing but every write fails, so this passes only if Save checks the
    // write itself and not just the open.
    EXPECT_FALSE(doc.Save("/dev/full"));
  }

  // Larger than any configuration file: refused rather than read into memory.
  std::string big = "[A]\nk : " + std::string(IniDocument::kMaxFileSize, '1');
  // big is 8 bytes of header and "k : " plus kMaxFileSize digits, 8 bytes over the limit. fits is
  // exactly kMaxFileSize bytes and loads, so the limit is inclusive.
  EXPECT_FALSE(doc.Load(dir.Write("big.ini", big).c_str()));
  std::string fits = "[A]\nk : " + std::string(IniDocument::kMaxFileSize - 8, '1');
  EXPECT_TRUE(doc.Load(dir.Write("fits.ini", fits).c_str()));
  EXPECT_EQ(doc.GetString("A", "k", "").size(), IniDocument::kMaxFileSize - 8);
}

TEST(IniDocumentTest, SetEraseAndLookups) {
  IniDocument doc;
  doc.Set("S", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
  doc.Set("S", "b", "20"); // overwritten in place
  // Erase trims the key, so " a " removes "a"; a second erase of the same key returns false.
  EXPECT_TRUE(doc.Erase("S", " a "));
  EXPECT_FALSE(doc.Erase("S", "a"));
  EXPECT_FALSE(doc.Erase("Missing", "a"));
  doc.Set("S", "a", "10"); // appended again at the end
  // The index follows the moved entries.
  EXPECT_EQ(doc.GetString("S", "c", "-"), "3");
  EXPECT_EQ(doc.GetString(" S ", " d\t", "-"), "4");
  EXPECT_TRUE(doc.Erase("S", "c"));
  EXPECT_EQ(doc.GetString("S", "d", "-"), "4");
  EXPECT_EQ(Dump(doc), "[S] b=20 d=4 a=10");
  // Look-ups are case-sensitive and never create anything.
  EXPECT_EQ(doc.GetString("s", "a", "-"), "-");
  EXPECT_EQ(doc.GetUInt("T", "a", 7), 7u);
  EXPECT_EQ(doc.FindSection("T"), nullptr);
  EXPECT_EQ(doc.FindSection("S")->Find("zz"), nullptr);
}

TEST(IniGetterTest, Scalars) {
  struct Case {
    const char* value;
    uint32_t uint;
    float real;
  };
  // Both defaults differ from every parsed result in the table, so a fall-back is visible.
  constexpr uint32_t kU = 77;   // default
  constexpr float kF = -99.5f; // default
  const float inf = std::numeric_limits<float>::infinity();
  // GetUInt reads leading decimal digits ("0x10" gives 0, "010" gives 10, "3.15e-06" gives 3) and
  // rejects signs below zero and values past 4294967295. GetFloat returns the default for
  // out-of-range 1e39 and 1e-400 but accepts inf.
  const Case cases[] = {
      {"", kU, kF},
      {"abc", kU, kF},
      {"4 # comment", 4, 4.0f},
      {"12abc", 12, 12.0f},
      {"0x10", 0, 0.0f},
      {"010", 10, 10.0f},
      {"+7", 7, 7.0f},
      {"-0", 0, -0.0f},
      {"-1", kU, -1.0f},
      {"+-1", kU, kF},
      {"4294967295", 4294967295u, 4294967295.0f},
      {"4294967296", kU, 4294967296.0f},
      {"99999999999999999999999", kU, float(99999999999999999999999.0)},
      {"3.15e-06", 3, 3.15e-6f},
      {".5", kU, 0.5f},
      {"1e39", 1, kF},
      {"1e-400", 1, kF},
      {"inf", kU, inf},
      {"-Infinity", kU, -inf},
  };
  for (const Case& c : cases) {
    IniDocument doc;
    doc.Set("S", "k", c.value);
    EXPECT_EQ(doc.GetUInt("S", "k", kU), c.uint) << c.value;
    EXPECT_EQ(doc.GetFloat("S", "k", kF), c.real) << c.value;
  }
  IniDocument doc;
  doc.Set("S", "k", "nan");
  // NaN is checked apart because it never compares equal, not even to itself.
  EXPECT_TRUE(std::isnan(doc.GetFloat("S", "k", 0.0f)));
  doc.Set("S", "k", "");
  EXPECT_EQ(doc.GetString("S", "k", "dflt"), "dflt");
}

TEST(IniGetterTest, UnsignedLists) {
  struct Case {
    const char* value;
    std::vector<uint32_t> list;
  };
  // Unlike GetUInt, list items take base prefixes ("0x10, 010" gives 16 and 8), values out of
  // range saturate to 0xFFFFFFFF, and a space before a comma gives an extra 0, as in "1 , 2".
  const Case cases[] = {
      {",, 1,,2,3,,", {1, 2, 3}},
      {"1 ,", {1, 0}},
      {"0x10, 010", {16, 8}},
      {"1 , 2", {1, 0, 2}},
      {"990, 2970, 8970", {990, 2970, 8970}},
      {"1\t2  \t 3", {1, 2, 3}},
      {"1,2,3", {1, 2, 3}},
      {"5 # note, 6", {5}},
      {"0xFFFFFFFF, 4294967296, -1", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"08", {0, 0}},
      {"abc", {0, 0, 0, 0}},
      {",,,", {}},
      {"# only a note", {}},
  };
  for (const Case& c : cases) {
    IniDocument doc;
    doc.Set("S", "k", c.value);
    std::vector<uint32_t> list;
    EXPECT_EQ(doc.GetUIntList("S", "k", list), c.list.size()) << c.value;
    EXPECT_EQ(list, c.list) << c.value;
  }
  // The caller's list is appended to, never emptied.
  IniDocument doc;
  doc.Set("S", "k", "1, 2");
  doc.Set("S", "empty", "");
  std::vector<uint32_t> list{7};
  // The return value is the size of the whole list, not the number of items added: the 7 already
  // there gives 1, and appending 1 and 2 gives 3.
  EXPECT_EQ(doc.GetUIntList("S", "empty", list), 1u);
  EXPECT_EQ(doc.GetUIntList("S", "missing", list), 1u);
  EXPECT_EQ(doc.GetUIntList("S", "k", list), 3u);
  EXPECT_EQ(list, (std::vector<uint32_t>{7, 1, 2}));
}

TEST(IniGetterTest, FloatLists) {
  struct Case {
    const char* value;
    std::vector<float> list;
  };
  const Case cases[] = {
      {"0.98765, 1.0123", {0.98765f, 1.0123f}},
      {"3.15e-06, 100", {3.15e-6f, 100.0f}},
      {"1 , 2.5", {1.0f, 0.0f, 2.5f}},
      {"-1e-3\t+2", {-1e-3f, 2.0f}},
      {"1e39, 1e-400, 7", {0.0f, 0.0f, 7.0f}}, // out of range: 0
      {"x, 1", {0.0f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    IniDocument doc;
    doc.Set("S", "k", c.value);
    std::vector<float> list;
    EXPECT_EQ(doc.GetFloatList("S", "k", list), c.list.size()) << c.value;
    EXPECT_EQ(list, c.list) << c.value;
  }
}

TEST(IniJoinTest, FormatsAndReadsBack) {
  EXPECT_EQ(JoinUInt({}), "");
  EXPECT_EQ(JoinFloat({}), "");
  const std::vector<uint32_t> freqs{990, 2970, 4294967295u};
  EXPECT_EQ(JoinUInt(freqs), "990, 2970, 4294967295");
  EXPECT_EQ(JoinFloat(std::vector<float>{3.15e-6f, 100.0f}), "3.15e-06, 100");
  const std::vector<float> values{0.987654321f, -1234567.0f, 1e-5f, 0.0f,
                                  std::numeric_limits<float>::infinity()};
  // JoinFloat keeps five significant digits: 0.987654321 becomes 0.98765 and -1234567 becomes
  // -1.2346e+06.
  EXPECT_EQ(JoinFloat(values), "0.98765, -1.2346e+06, 1e-05, 0, inf");

  IniDocument doc;
  doc.Set("S", {{"u", JoinUInt(freqs)}, {"f", JoinFloat(values)}});
  std::vector<uint32_t> u;
  std::vector<float> f;
  doc.GetUIntList("S", "u", u);
  doc.GetFloatList("S", "f", f);
  EXPECT_EQ(u, freqs);
  // The values read back are the rounded ones from the text; inf is the only one that survives
  // unchanged.
  EXPECT_EQ(f, (std::vector<float>{0.98765f, -1.2346e+06f, 1e-05f, 0.0f, values[4]}));
  EXPECT_EQ(Trim(" \t\r\n\f\vx y\v\f\n\r\t "), "x y");
}

TEST(IniJoinTest, IgnoresTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The locale name is copied because the string setlocale returns may be overwritten by the next
  // call.
  std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma installed";
  IniDocument doc;
  doc.Set("S", "k", "2.5");
  float value = doc.GetFloat("S", "k", 0.0f);
  std::string text = JoinFloat(std::vector<float>{2.5f});
  // The locale is restored before the checks, so later tests in the process run in the original
  // locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(value, 2.5f);
  EXPECT_EQ(text, "2.5");
}

// Whatever the bytes, parsing terminates, and the saved text of the result
// parses back to the same document.
TEST(IniRobustnessTest, GarbageAndHugeInput) {
  std::mt19937 random(12345);
  // The alphabet holds a zero byte after the backslash; subtracting 1 from sizeof drops only the
  // terminator, so that zero byte can still be drawn.
  const char alphabet[] = "[]:#\\ ,\t\r\n\0x0-9e.";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 300, '\0');
    for (char& c : bytes)
      c = round % 2 ? char(random()) : alphabet[random() % (sizeof alphabet - 1)];
    IniDocument doc;
    doc.Parse("[S]\n" + bytes);
    for (const auto& [name, section] : doc.Sections()) {
      for (const auto& [key, value] : section.Entries()) {
        std::vector<uint32_t> u;
        std::vector<float> f;
        EXPECT_LE(doc.GetUIntList(name, key, u), value.size() + 1);
        EXPECT_LE(doc.GetFloatList(name, key, f), value.size() + 1);
      }
    }
    std::string text = doc.Text();
    IniDocument back;
    back.Parse(text);
    // The test compares Text output rather than Dump, so a saved document must be a fixed point of
    // parse and save.
    ASSERT_EQ(back.Text(), text) << "round " << round;
  }

  // A long line of thousands of values.
  std::string many;
  // The trailing ", " after the last number adds no item, so exactly 50000 values are expected.
  for (int i = 0; i < 50000; ++i) many += std::to_string(i) + ", ";
  IniDocument doc;
  doc.Parse("[S]\nk : " + many);
  std::vector<uint32_t> list;
  ASSERT_EQ(doc.GetUIntList("S", "k", list), 50000u);
  EXPECT_EQ(list[49999], 49999u);
}

} // namespace
} // namespace tav
