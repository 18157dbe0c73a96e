// A port that cannot be opened: the library's error line and the updater say
// why, in the system's words, and what helps when the user may not use it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "pty.h"
#include "temp_dir.h"
#include "wctav_library.h"

namespace tav {
namespace {

using test::Pty;
using test::TempDir;
using test::WcTAV32Library;

constexpr char kRemedy[] = "add yourself to the dialout group, then log in again";

TEST(PortRefusal, LibraryLineGivesTheSystemsReason) {
  WcTAV32Library lib{TAV_BIN_DIR};
  ASSERT_TRUE(lib.Ok()) << lib.Path() << ": " << WcTAV32Library::Error();
  Pty held;
  ASSERT_TRUE(held.Ok());
  platform::SerialPort holder; // another program on the port
  ASSERT_EQ(holder.Open(held.SlavePath().c_str(), 115200), platform::kSerialOk);

  const struct {
    const char* what;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing", "/dev/tav-no-such-port", "No such file or directory"},
      {"in use", held.SlavePath(), "Device or resource busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    ITAV* tav = lib.Create();
    ASSERT_NE(tav, nullptr);
    EXPECT_EQ(tav->Connect(c.path.c_str()), TAV_ERR_PORT_OPEN);
    lib.Destroy(tav);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR:[tav|"), std::string::npos) << out;
    EXPECT_NE(out.find("|TAVCOM::SerialConnect] cannot open " + c.path + ": " + c.reason + "\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("dialout"), std::string::npos) << out; // no group helps here
  }
}

// Output (both streams) and exit code of a program run as the user nobody.
struct Finished {
  int code = -1;
  std::string output;
};

constexpr int kCannotSwitch = 125;  // the child could not become nobody
constexpr int kCannotExecute = 126; // nobody may not run the program

std::optional<Finished> RunAsNobody(const std::vector<std::string>& args, const std::string& lockPath) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string lock = "TAV_INSTANCE_LOCK=" + lockPath;
  char* envp[] = {lock.data(), nullptr};

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(kCannotSwitch);
    if (access(argv[0], X_OK) != 0) _exit(kCannotExecute);
    execve(argv[0], argv.data(), envp);
    _exit(kCannotExecute);
  }
  close(out[1]);
  Finished run;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) run.output.append(buffer, size_t(n));
    else if (errno != EINTR) break;
  }
  close(out[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return std::nullopt;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(PortRefusal, UserWithoutAccessIsToldWhyAndWhatHelps) {
  Pty port;
  ASSERT_TRUE(port.Ok());
  ASSERT_EQ(chmod(port.SlavePath().c_str(), 0600), 0); // only its owner, root, may use it
  TempDir dir;
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::all); // the lock of a user without a home
  const std::string program = std::string(TAV_BIN_DIR) + "/TAVcFW32";

  const auto run = RunAsNobody({program, "--com", port.SlavePath()}, dir.File("instance.lock"));
  if (!run || run->code == kCannotSwitch)
    GTEST_SKIP() << "cannot run a program as the user nobody here (needs root and a user nobody)";
  if (run->code == kCannotExecute) GTEST_SKIP() << "the user nobody may not run " << program;

  EXPECT_EQ(run->code, 3) << run->output;
  const std::string& out = run->output;
  // The library's error line, then the updater's own lines.
  const std::string reason = port.SlavePath() + ": Permission denied";
  EXPECT_NE(out.find("|TAVCOM::SerialConnect] cannot open " + reason + "; " + kRemedy + "\r\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" Cannot open " + reason + "\n To use it, " + kRemedy + ".\n"), std::string::npos) << out;
}

} // namespace
} // namespace tav
