// Pseudo-terminal pair for tests and benchmarks.
//
// The code under test opens the slave end by its path, as it would open a
// serial port; the test plays the other end of the line on the master. Both
// ends are raw (no echo, no line editing). The pair keeps its own slave
// descriptor open, so the master never sees a hang-up while the code under
// test closes and reopens the port, and bytes written before that open wait
// in the slave's input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tav::test {

class Pty {
public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  int MasterFd() const { return master_; }

  // Writes all bytes to the master end. True when everything was written.
  bool Write(const void* data, size_t size);
  // Waits at most timeoutMs for bytes, then reads what is there (up to
  // size). Returns the count, 0 on time-out.
  size_t Read(void* buffer, size_t size, uint32_t timeoutMs);
  // Reads until size bytes came or timeoutMs passed in all. Returns the count.
  size_t ReadExact(void* buffer, size_t size, uint32_t timeoutMs);
  // Hangs the slave up, as when a USB adapter is unplugged: its open
  // descriptors poll readable and read end-of-file from then on. Needs
  // privilege; false when refused.
  bool HangUp();

private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

} // namespace tav::test
