// TAVcFW32: the interactive console updater.
#include <cstdio>
#include <string_view>

#include "tav_version.h"
#include "updater/updater.h"

int main(int argc, char** argv) {
  // Answered before anything else: it needs no lock, library or port.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("TAVcFW32 %s\n", TAV_VERSION);
      return 0;
    }
  }
  return tav::updater::RunUpdater(argc, argv);
}
