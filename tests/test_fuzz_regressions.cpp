// Replays the stored fuzzer inputs: every file under
// fuzz/regressions/<name>/ goes through the entry of fuzz/fuzz_<name>.h, the
// same function its libFuzzer harness calls. A failing input aborts.
#include "../fuzz/fuzz_cmdopt.h"
#include "../fuzz/fuzz_folder_code.h"
#include "../fuzz/fuzz_framing.h"
#include "../fuzz/fuzz_ini.h"
#include "../fuzz/fuzz_parse.h"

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

class FuzzRegressionTest : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressionTest, ReplaysEveryStoredInput) {
  const fs::path dir = fs::path(TAV_TEST_DATA) / ".." / ".." / "fuzz" / "regressions" / GetParam().name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(GetParam().entry(input.data(), input.size()), 0);
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

INSTANTIATE_TEST_SUITE_P(Stored, FuzzRegressionTest, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tav::fuzz
