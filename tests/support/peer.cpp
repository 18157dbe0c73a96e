/*
 * A thread reads the master in slices of at most 20 ms, so the destructor's stop request is seen
 * soon, and hands each complete packet to the callback.
 */
#include "peer.h"

#include <cstring>

namespace tav::test {

AnsweringPeer::AnsweringPeer(Pty& pty, Answer answer) : pty_(pty), answer_(std::move(answer)) {
  thread_.Start([this] { Run(); }, platform::Priority::Normal);
}

AnsweringPeer::~AnsweringPeer() {
  stop_ = true;
  thread_.Join();
}

void AnsweringPeer::Run() {
  uint8_t in[8192];
  uint8_t out[4096];
  size_t have = 0;
  while (!stop_) {
    have += pty_.Read(in + have, sizeof in - have, 20);
    size_t at = 0;
    while (at < have) {
      if (in[at] != 0x47) {
        ++at;
        continue;
      }
      if (have - at < 2) break;
      const size_t length = in[at + 1];
      if (length < 8) { // not a packet: skip the start byte
        ++at;
        continue;
      }
      if (have - at < length) break;
      commands_++;
      if (const size_t n = answer_(in + at, out); n > 0) pty_.Write(out, n);
      at += length;
    }
    // An incomplete packet moves to the front and is finished by later reads: a 10-byte packet
    // with 6 bytes in waits for 4 more.
    std::memmove(in, in + at, have - at);
    have -= at;
  }
}

} // namespace tav::test
