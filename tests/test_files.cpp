// Creating files that must be new: bytes as written, nothing overwritten.
#include "platform/files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace tav {
namespace {

using test::ReadBytes;
using test::TempDir;

TEST(CreateNewFile, WritesBytesAsTheyAreAndNeverOverwrites) {
  TempDir dir;
  const std::string path = dir.File("log.csv");
  std::FILE* file = platform::CreateNewFile(path.c_str());
  ASSERT_NE(file, nullptr);
  std::fputs("a\nb\r\n", file); // line ends stay as written on every system
  std::fclose(file);
  EXPECT_EQ(ReadBytes(path), "a\nb\r\n");

  // errno is cleared first so the EEXIST check proves this call set it.
  errno = 0;
  EXPECT_EQ(platform::CreateNewFile(path.c_str()), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadBytes(path), "a\nb\r\n");
  // A missing parent directory makes creation fail.
  EXPECT_EQ(platform::CreateNewFile(dir.File("missing/log.csv").c_str()), nullptr);
}

TEST(CreateNewFile, RefusesADanglingLink) {
  TempDir dir;
  std::error_code ec;
  // The error_code overload lets the test skip where links are unsupported.
  std::filesystem::create_symlink(dir.File("nowhere"), dir.File("link"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_EQ(platform::CreateNewFile(dir.File("link").c_str()), nullptr);
  // Nothing may be created at the target the link points to.
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
}

} // namespace
} // namespace tav
