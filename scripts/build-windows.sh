#!/usr/bin/env bash
# Cross-compiles the Windows programs with mingw-w64 into build-windows/ (or
# the folder given as $BUILD_DIR): WcTAV32.dll, TAVcFW32.exe, the example
# clients and the test programs, all in its bin/. The C++ runtime is linked
# in, so these files need no other DLL beside them. Installs the cross
# compiler, and Wine for scripts/test-windows.sh, when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/deps.sh" g++-mingw-w64-x86-64 wine64
dir=${BUILD_DIR:-build-windows}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTAV_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
