// The updater program run as a child process, driven through pipes: the
// test types keys and answers on its standard input and reads what it
// prints.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tav::test {

class UpdaterProcess {
public:
  // Starts program with args. lockPath becomes the program's instance claim
  // (TAV_INSTANCE_LOCK), so parallel test runs do not see each other. With a
  // terminal descriptor, that is the program's standard input instead of the
  // pipe behind Send.
  UpdaterProcess(const std::string& program, const std::vector<std::string>& args, const std::string& lockPath,
                 int terminal = -1);
  ~UpdaterProcess(); // kills the process if it still runs
  UpdaterProcess(const UpdaterProcess&) = delete;
  UpdaterProcess& operator=(const UpdaterProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }
  void Send(std::string_view bytes);
  void CloseInput();
  // Sends a signal while the process runs.
  void Signal(int sig);

  // Waits until standard output holds text; false on time-out.
  bool WaitFor(std::string_view text, uint32_t timeoutMs);
  // Waits until text appears behind the first occurrence of mark.
  bool WaitBehind(std::string_view mark, std::string_view text, uint32_t timeoutMs);
  std::string Output();
  std::string Errors();

  // Waits for the end of the process: its exit code, 128 + signal when a
  // signal ended it, or -1 when it did not end in time (it is then killed).
  int Wait(uint32_t timeoutMs);

private:
  void Read();

  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_, errors_;
  bool closed_ = false;
  std::thread reader_;
};

} // namespace tav::test
