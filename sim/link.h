// The instrument's end of the line: the master side of a pseudo-terminal
// (raw mode, non-blocking) and the one thread that serves it.
//
// The thread loops: ask the client when it wants to be served next and
// whether output waits, poll the pty and a wake-up pipe until then (at most
// 500 ms), hand every byte read to the client, then let the client serve
// (frame, answer, stream, write). While no slave is open the pty reports a
// hang-up; the loop then leaves the pty alone for a short back-off.
//
// A paced line (SetBaud) carries bytes as a serial cable would, 10 bits a
// byte in each direction: a byte reaches the other side once the wire could
// have carried it, and the loop sleeps until the next byte is due.
//
// Start/Stop/Path/SetBaud belong to the owner's thread (SetBaud before
// Start); Wake may be called from any thread; Write only from the client's
// calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace tavsim {

class Link {
public:
  using Clock = std::chrono::steady_clock;

  struct Wait {
    Clock::time_point until; // serve again by then (now or earlier: at once)
    bool output;             // bytes wait for the line: wake when it takes more
  };

  // The instrument side. Every call comes from the link's thread.
  class Client {
  public:
    virtual Wait NextService(Clock::time_point now) = 0;
    // Bytes as they arrive, in order.
    virtual void Received(const uint8_t* data, size_t size, Clock::time_point at) = 0;
    // After every wait, whatever woke it.
    virtual void Serve(Link& link) = 0;

  protected:
    ~Client() = default;
  };

  Link() = default;
  ~Link(); // Stop()
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the pty and starts the thread. False when either fails (nothing is
  // left open then).
  bool Start(Client& client);
  // Ends the thread and closes the pty; the slave path is forgotten.
  void Stop();
  bool Running() const { return thread_.joinable(); }
  // Slave path for the host to open; empty when not running.
  const std::string& Path() const { return path_; }
  // Makes the thread ask the client again at once.
  void Wake();
  // Writes what the line takes now without blocking; returns the bytes
  // written (0 when the line is full, or a paced line has not carried the
  // previous bytes yet).
  size_t Write(const uint8_t* data, size_t size);
  // Bits per second, 10 bits a byte; 0: unpaced (the default).
  void SetBaud(uint32_t baud);

private:
  // One direction of a paced line.
  class Pace {
  public:
    void SetBaud(uint32_t baud);
    bool Paced() const { return byteTime_.count() > 0; }
    bool Busy() const { return busy_; }
    // Bytes the wire has carried by now, at most wanted. Bytes that find the
    // line idle start on it now.
    size_t Carried(Clock::time_point now, size_t wanted);
    // n bytes passed; all: nothing more waits (the line goes idle).
    void Passed(size_t n, bool all);
    // When the next waiting byte will have been carried; min() when none waits.
    Clock::time_point Due() const;

  private:
    Clock::duration byteTime_{0};
    Clock::time_point carriedTo_; // the wire has carried the passed bytes up to here
    bool busy_ = false;           // bytes wait for the wire
  };

  void Loop(Client& client);
  void Read(Client& client);
  void Close();

  Pace out_, in_;

  int master_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string path_;
  Clock::time_point hangupUntil_; // no slave open: leave the pty alone until then
};

} // namespace tavsim
