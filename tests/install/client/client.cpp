// A client of the installed library, built outside the source tree: connects
// to DEVICE, reads the library version, the firmware version and the receive
// frequencies through the flat API and the interface, and disconnects.
#include <WcTAV32.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
    return 2;
  }
  ITAV* tav = createTAVObject();
  if (tav == nullptr) return 1;
  if (const int r = Connect(argv[1]); r != 0) {
    std::printf("client: Connect failed: %d\n", r);
    DisConnect();
    return 1;
  }
  FWVersion versions[1] = {};
  FreqTable rx = {};
  const int fw = GetFWVersion(versions);
  const int freqs = tav->GetFreqs(TAV_FREQ_RX, &rx);
  std::printf("client: library %s, firmware %.24s (%d), %u receive frequencies (%d)\n", GetLibVersion(),
              versions[0].version, fw, unsigned(rx.count), freqs);
  DisConnect();
  return fw == 0 && freqs == 0 && rx.count > 0 ? 0 : 1;
}
