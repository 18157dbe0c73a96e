#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once in the normal build,
# then once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# Many end-to-end tests spend their time waiting on the line (time-outs,
# the boot loader's pauses): run three times as many as there are
# processors; the few that keep processors busy claim more than one slot.
jobs=$(( $(nproc) * 3 ))
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 180
BUILD_DIR=build-asan scripts/build.sh -DTAV_SANITIZE=ON -DTAV_BUILD_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300
