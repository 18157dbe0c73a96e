// Replays the stored fuzzer inputs: every file under
// fuzz/regressions/<name>/ goes through the entry of fuzz/fuzz_<name>.h, the
// same function its libFuzzer harness calls. A failing input aborts.
#include "../fuzz/fuzz_cmdopt.h"
#include "../fuzz/fuzz_folder_code.h"
#include "../fuzz/fuzz_framing.h"
#include "../fuzz/fuzz_ini.h"
#include "../fuzz/fuzz_parse.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tav::fuzz {
namespace {

namespace fs = std::filesystem;

struct FuzzTarget {
  const char* name;
  int (*entry)(const uint8_t* data, size_t size);
};

const FuzzTarget kTargets[] = {
    {"framing", FuzzFraming},
    {"ini", FuzzIni},
    {"parse", FuzzParse},
    {"cmdopt", FuzzCmdOpt},
    {"folder_code", FuzzFolderCode},
};

fs::path StoredInputs(const char* name) {
  return fs::path(TAV_TEST_DATA) / ".." / ".." / "fuzz" / "regressions" / name;
}

// Calls check(path, content) for every stored input of a target; returns
// how many there were.
template <class Check>
int ForEachStoredInput(const char* name, Check check) {
  const fs::path dir = StoredInputs(name);
  EXPECT_TRUE(fs::is_directory(dir)) << dir;
  if (!fs::is_directory(dir)) return 0;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    check(entry.path(), input);
    ++count;
  }
  return count;
}

class FuzzRegressionTest : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressionTest, ReplaysEveryStoredInput) {
  const int replayed = ForEachStoredInput(GetParam().name, [](const fs::path&, const std::vector<uint8_t>& input) {
    EXPECT_EQ(GetParam().entry(input.data(), input.size()), 0);
  });
  EXPECT_GT(replayed, 0);
}

// A decoder input names its decoder by type code: an input whose code no
// class has, or that is too short to carry its control byte, replays nothing.
TEST(FuzzParseInputs, EachNamesADecoder) {
  ForEachStoredInput("parse", [](const fs::path&, const std::vector<uint8_t>& input) {
    ASSERT_GE(input.size(), 2u);
    EXPECT_NE(ParserFor(input[0]), nullptr) << "type code " << unsigned(input[0]);
  });
}

// The configuration-file harness reads and writes whole files in memory
// (CONFIG::ReadText and WriteText). Each stored input read from its file
// gives the result and records its bytes give, and those records make the
// same bytes through WriteFile as through WriteText.
TEST(FuzzIniInputs, FilesReadAndWriteAsTheirText) {
  const test::TempDir dir;
  ForEachStoredInput("ini", [&](const fs::path& path, const std::vector<uint8_t>& input) {
    const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
    FileRecords fromFile;
    FileRecords fromText;
    EXPECT_EQ(CONFIG::ReadFile(path.string().c_str(), &fromFile.anc, &fromFile.cfg, &fromFile.cal),
              CONFIG::ReadText(bytes, &fromText.anc, &fromText.cfg, &fromText.cal));
    EXPECT_TRUE(SameBytes(fromFile.anc, fromText.anc) && SameBytes(fromFile.cfg, fromText.cfg) &&
                SameBytes(fromFile.cal, fromText.cal));
    std::string text;
    const std::string written = dir.File("written.txt");
    EXPECT_EQ(CONFIG::WriteFile(written.c_str(), &fromText.anc, &fromText.cfg, &fromText.cal),
              CONFIG::WriteText(text, &fromText.anc, &fromText.cfg, &fromText.cal));
    EXPECT_EQ(test::ReadBytes(written), text);
  });
}

INSTANTIATE_TEST_SUITE_P(Stored, FuzzRegressionTest, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tav::fuzz
