// TAVcFW32: the interactive console updater.
#include <cstdio>

int main() {
  std::printf("TAVcFW32: not yet available\n");
  return 0;
}
