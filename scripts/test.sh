#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once in the normal build,
# then once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# Many end-to-end tests spend their time waiting on the line (time-outs,
# the boot loader's pauses): run twice as many as there are processors.
jobs=$(( $(nproc) * 2 ))
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 180
BUILD_DIR=build-asan scripts/build.sh -DTAV_SANITIZE=ON -DTAV_BUILD_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300
