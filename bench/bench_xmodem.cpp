// XMODEM transfer of a 200 KiB file to lrzsz's rx (CRC mode, 128-byte
// blocks): the updater's transmitter against lrzsz's own sx, sending the same
// file to the same receiver over the same kind of line, in one run.
//
// Both senders run as processes of their own (ours is this program, started
// again with "--send PORT FILE"), each on the slave of a pseudo-terminal whose
// far end rx holds. One transfer is timed on the line itself: from rx's
// start request to the sender's last byte (its EOT). Process start-up and
// rx's one-second pause before it confirms an EOT stay out of the figure.
// Runs of the two senders alternate; every received file is checked.
//
// XMODEM waits for an answer after every block, so most of a block's time
// is the receiver's and the system's; the sender's part shows as its
// reaction: from an ACK reaching its port to its next block on the line.
//
// Prints the median transfer time, time per block, median reaction and CPU
// time of each sender, and the verdict: the median of the ratios ours / sx of
// neighbouring runs (which share the machine's load of the moment) against
// the limit 1.0. Exit code 0 within the limit, 1 above it or when a transfer
// failed, 2 when lrzsz is not installed.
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
constexpr int kRuns = 15;
constexpr double kLimit = 1.0;

// What the line saw of one transfer.
struct Transfer {
  double ms = -1.0;                // negative when it failed
  double cpuUs = 0;                // the sender's CPU time, start-up included
  std::vector<uint32_t> reactions; // sender's reaction to each answer, us
};

// The command line that sends file over the serial port at path; the
// sender's standard input and output are the port for sx, /dev/null for ours.
using SenderArgs = std::vector<std::string> (*)(const std::string& path, const std::string& file);

std::vector<std::string> OursArgs(const std::string& path, const std::string& file) {
  return {"/proc/self/exe", "--send", path, file};
}

std::string gSx;
std::vector<std::string> SxArgs(const std::string&, const std::string& file) { return {gSx, "-b", file}; }

// One transfer: the sender starts first and waits for the receiver, as it
// would for a board in its boot ROM; then rx starts and asks for CRC mode.
Transfer Run(SenderArgs args, bool onPort, const std::string& rx, const TempDir& dir, const std::string& file) {
  SocketLine line;
  if (!line.Ok()) return {};
  const int io = onPort ? open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)
                        : open("/dev/null", O_RDWR | O_CLOEXEC);
  if (io < 0) return {};
  ChildProcess sender(args(line.SlavePath(), file), io, "/dev/null");
  close(io);
  usleep(300 * 1000);
  unlink(dir.File("received.bin").c_str());
  ChildProcess receiver({rx, "-b", "-c", "received.bin"}, line.PeerFd(), "/dev/null", dir.Path().string());
  if (receiver.Wait(60000) != 0 || sender.Wait(60000) != 0) return {};
  Transfer t;
  const uint64_t first = line.FirstFromPeerUs();
  const uint64_t last = line.LastToPeerUs();
  if (first != 0 && last > first) t.ms = double(last - first) / 1000.0;
  t.cpuUs = double(sender.CpuUs());
  t.reactions = line.ReactionsUs();
  return t;
}

// The child process of a transfer by the updater's transmitter.
int Send(const char* path, const char* file) {
  std::setvbuf(stdout, nullptr, _IONBF, 0); // as on the updater's console: a write per progress line
  platform::SerialPort port;
  if (port.Open(path, 115200) != platform::kSerialOk) return 1;
  const int sent = updater::XmodemSend(&port, file);
  return sent == int(kFileBytes) ? 0 : 1;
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

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--send") return Send(argv[2], argv[3]);
  const std::string rx = FindRx();
  gSx = FindSx();
  if (rx.empty() || gSx.empty()) {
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
    SenderArgs args;
    bool onPort;
  } senders[] = {{"updater XmodemSend", OursArgs, false}, {"lrzsz sx", SxArgs, true}};
  std::vector<double> ms[2];
  std::vector<uint32_t> reactions[2];
  std::vector<double> cpuUs[2];
  for (int run = 0; run <= kRuns; ++run) { // run 0 warms up
    for (int s = 0; s < 2; ++s) {
      const Transfer t = Run(senders[s].args, senders[s].onPort, rx, dir, file);
      if (t.ms < 0 || !ArrivedIntact(dir, content)) {
        std::printf("bench_xmodem: transfer by %s failed\n", senders[s].name);
        return 1;
      }
      if (run == 0) continue;
      ms[s].push_back(t.ms);
      cpuUs[s].push_back(t.cpuUs);
      reactions[s].insert(reactions[s].end(), t.reactions.begin(), t.reactions.end());
    }
  }

  std::vector<double> ratios;
  for (size_t i = 0; i < ms[0].size(); ++i) ratios.push_back(ms[0][i] / ms[1][i]);
  const double ratio = Median(ratios);
  const size_t blocks = kFileBytes / 128;
  std::printf("XMODEM, %zu bytes (%zu blocks of 128) to lrzsz rx -c over a pseudo-terminal, median of %d runs each:\n",
              kFileBytes, blocks, kRuns);
  std::printf("  %-20s %9s %9s %19s %9s %9s\n", "sender", "transfer", "per block", "runs (min .. max)", "reaction", "CPU/block");
  for (int s = 0; s < 2; ++s) {
    const double m = Median(ms[s]);
    std::printf("  %-20s %6.1f ms %6.1f us %6.1f .. %6.1f ms %6.0f us %6.1f us\n", senders[s].name, m,
                m * 1000.0 / double(blocks), *std::min_element(ms[s].begin(), ms[s].end()),
                *std::max_element(ms[s].begin(), ms[s].end()), Median(reactions[s]), Median(cpuUs[s]) / double(blocks));
  }
  std::printf("  (reaction: from an ACK reaching the sender's port to its next block; CPU time includes start-up)\n");
  std::printf("  transfer time ratio ours/sx, median of the runs' ratios: %.3f  (limit %.1f)  %s\n", ratio, kLimit,
              ratio <= kLimit ? "ok" : "ABOVE THE LIMIT");
  return ratio <= kLimit ? 0 : 1;
}
