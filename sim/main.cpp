// tavsim: TAV instrument emulator on a pseudo-terminal.
#include <cstdio>

int main() {
  std::printf("tavsim: not yet available\n");
  return 0;
}
