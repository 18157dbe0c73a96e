// A survey client: connects to an instrument, starts acquisition, shows the
// in-phase and quadrature values per frequency as they arrive and logs them
// to a survey file.
//
//   tav_example_survey DEVICE [SECONDS] [LOG_BASE]
//
// DEVICE is the serial port (a device path such as /dev/ttyUSB0, or the pty
// path that tavsim prints). The log is written to LOG_BASE_em.csv (default
// "survey", in the current folder; an existing file gets a _001 suffix).
#include "WcTAV32.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

int Fail(ITAV* tav, const char* what, int code) {
  std::fprintf(stderr, "%s failed: %d\n", what, code);
  tav->DisConnect();
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DEVICE [SECONDS] [LOG_BASE]\n", argv[0]);
    return 2;
  }
  const char* device = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* logBase = argc > 3 ? argv[3] : "survey";

  ITAV* tav = createTAVObject();
  if (tav == nullptr) return 1;
  if (int r = tav->Connect(device); r != 0) return Fail(tav, "Connect", r);

  // The receiver's frequencies name the columns of the log and of the display.
  FreqTable rx{};
  if (int r = tav->GetFreqs(TAV_FREQ_RX, &rx); r != 0) return Fail(tav, "GetFreqs", r);
  const int count = rx.count < TAV_MAX_FREQS ? rx.count : TAV_MAX_FREQS;
  std::printf("%d receive frequencies:", count);
  for (int i = 0; i < count; ++i) std::printf(" %d Hz", rx.freqs[i] * rx.freqbase);
  std::printf("\n");

  LogOptions options{uint16_t(count), rx.freqbase, {}};
  for (int i = 0; i < count; ++i) options.freqs[i] = rx.freqs[i];
  if (int r = tav->LogOpen(logBase, &options); r != 0) return Fail(tav, "LogOpen", r);
  if (int r = tav->RunEM(1); r != 0) return Fail(tav, "RunEM", r);

  // Show the latest record about five times a second.
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  const auto half = start + std::chrono::seconds(seconds) / 2;
  bool marked = false;
  unsigned records = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (!marked && std::chrono::steady_clock::now() >= half) {
      std::printf("marker %d\n", tav->LogMark()); // numbers the following log lines
      marked = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    float sum = 0, ip[TAV_MAX_FREQS], qd[TAV_MAX_FREQS];
    uint32_t time = 0;
    uint16_t n = 0, status = 0, flags = 0, received = 0;
    if (tav->GetSigIPQValues(&sum, ip, qd, &time, &n, &flags, &status, &received) != 0) continue;
    records += received;
    std::printf("t=%8.3f s  (+%u records)\n", time / 1000.0, unsigned(received));
    for (int i = 0; i < n; ++i) {
      const int hz = i < count ? rx.freqs[i] * rx.freqbase : 0;
      std::printf("  %6d Hz  I %12.3f  Q %12.3f\n", hz, double(ip[i]), double(qd[i]));
    }
  }
  tav->RunEM(0);
  tav->LogClose();
  std::printf("%u records, logged to %s_em.csv (or the next free _NNN name)\n", records, logBase);
  tav->DisConnect();
  return 0;
}
