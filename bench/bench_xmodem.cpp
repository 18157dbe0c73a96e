// XMODEM transfer of a 200 KiB file to lrzsz's rx (CRC mode, 128-byte
// blocks): the updater's transmitter against lrzsz's own sx, sending the same
// file to the same receiver over the same kind of line, in one run.
//
// One transfer is timed on the line itself: from rx's start request to the
// sender's last byte (its EOT). Process start-up and rx's one-second pause
// before it confirms an EOT stay out of the figure. Runs of the two senders
// alternate; the medians are compared, and every received file is checked.
// XMODEM waits for an answer after every block, so the figure shows how fast
// a sender reacts to the receiver's ACK.
//
// Prints both medians and the ratio ours / sx against the limit 1.0. Exit
// code 0 within the limit, 1 above it or when a transfer failed, 2 when lrzsz
// is not installed.
#include "child_process.h"
#include "socket_line.h"
#include "temp_dir.h"

#include "platform/serial.h"
#include "updater/xmodem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tav;
using namespace tav::test;

constexpr size_t kFileBytes = 200 * 1024;
constexpr int kRuns = 11;
constexpr double kLimit = 1.0;

// What the line saw of one transfer.
struct Transfer {
  double ms = -1.0;               // negative when it failed
  std::vector<uint32_t> reactions; // sender's reaction to each answer, us
};
using Sender = Transfer (*)(const std::string& rx, const std::string& sx, const TempDir& dir, const std::string& file);

// Standard output goes to /dev/null while the object lives.
class QuietStdout {
public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

private:
  int saved_;
};

ChildProcess StartRx(const std::string& rx, const SocketLine& line, const TempDir& dir) {
  unlink(dir.File("received.bin").c_str());
  return ChildProcess({rx, "-b", "-c", "received.bin"}, line.PeerFd(), "/dev/null", dir.Path().string());
}

Transfer Seen(const SocketLine& line) {
  Transfer t;
  const uint64_t first = line.FirstFromPeerUs();
  const uint64_t last = line.LastToPeerUs();
  if (first != 0 && last > first) t.ms = double(last - first) / 1000.0;
  t.reactions = line.ReactionsUs();
  return t;
}

Transfer Ours(const std::string& rx, const std::string&, const TempDir& dir, const std::string& file) {
  SocketLine line;
  platform::SerialPort port;
  if (!line.Ok() || port.Open(line.SlavePath().c_str(), 115200) != platform::kSerialOk) return {};
  ChildProcess receiver = StartRx(rx, line, dir);
  int sent;
  {
    QuietStdout quiet; // the progress line
    sent = updater::XmodemSend(&port, file.c_str());
  }
  if (receiver.Wait(60000) != 0 || sent != int(kFileBytes)) return {};
  return Seen(line);
}

Transfer Sx(const std::string& rx, const std::string& sx, const TempDir& dir, const std::string& file) {
  SocketLine line;
  if (!line.Ok()) return {};
  const int port = open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (port < 0) return {};
  ChildProcess sender({sx, "-b", file}, port, "/dev/null");
  close(port);
  usleep(300 * 1000); // sx is up and waits for the receiver before rx starts
  ChildProcess receiver = StartRx(rx, line, dir);
  if (receiver.Wait(60000) != 0 || sender.Wait(60000) != 0) return {};
  return Seen(line);
}

bool ArrivedIntact(const TempDir& dir, const std::string& content) {
  const std::string got = ReadBytes(dir.File("received.bin"));
  std::string expected = content;
  if (content.size() % 128 != 0) {
    expected += '\x1A';
    expected.resize((content.size() + 127) / 128 * 128, '\0');
  }
  return got == expected;
}

template <typename T>
double Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return double(v[v.size() / 2]);
}

} // namespace

int main() {
  const std::string rx = FindRx();
  const std::string sx = FindSx();
  if (rx.empty() || sx.empty()) {
    std::printf("bench_xmodem: lrzsz's rx and sx are needed (apt-get install lrzsz)\n");
    return 2;
  }
  TempDir dir;
  std::string content(kFileBytes, '\0');
  uint32_t x = 2463534242u;
  for (char& c : content) { // xorshift: no structure a line could favour
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  const std::string file = dir.Write("image.bin", content);

  const struct {
    const char* name;
    Sender send;
  } senders[] = {{"updater XmodemSend", Ours}, {"lrzsz sx", Sx}};
  std::vector<double> ms[2];
  std::vector<uint32_t> reactions[2];
  for (int run = 0; run <= kRuns; ++run) { // run 0 warms up
    for (int s = 0; s < 2; ++s) {
      const Transfer t = senders[s].send(rx, sx, dir, file);
      if (t.ms < 0 || !ArrivedIntact(dir, content)) {
        std::printf("bench_xmodem: transfer by %s failed\n", senders[s].name);
        return 1;
      }
      if (run == 0) continue;
      ms[s].push_back(t.ms);
      reactions[s].insert(reactions[s].end(), t.reactions.begin(), t.reactions.end());
    }
  }

  const double ours = Median(ms[0]);
  const double theirs = Median(ms[1]);
  const double ratio = ours / theirs;
  const size_t blocks = kFileBytes / 128;
  std::printf("XMODEM, %zu bytes (%zu blocks of 128) to lrzsz rx -c over a pseudo-terminal, median of %d runs:\n",
              kFileBytes, blocks, kRuns);
  for (int s = 0; s < 2; ++s) {
    const double m = Median(ms[s]);
    std::printf("  %-20s %8.1f ms  %6.1f us/block  (runs %.1f .. %.1f ms)  reaction to an ACK: median %.0f us\n",
                senders[s].name, m, m * 1000.0 / double(blocks), *std::min_element(ms[s].begin(), ms[s].end()),
                *std::max_element(ms[s].begin(), ms[s].end()), Median(reactions[s]));
  }
  std::printf("  ratio ours/sx        %8.3f     limit %.1f  %s\n", ratio, kLimit, ratio <= kLimit ? "ok" : "ABOVE THE LIMIT");
  return ratio <= kLimit ? 0 : 1;
}
