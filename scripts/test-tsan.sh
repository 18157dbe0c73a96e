#!/usr/bin/env bash
# Builds everything under ThreadSanitizer into build-tsan/ and runs the whole
# test suite there; a reported race fails the test that met it. Apart from
# scripts/test.sh, whose two builds already fill most of CI's time.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-tsan scripts/build.sh -DTAV_TSAN=ON -DTAV_BUILD_BENCH=OFF
# Races inside third-party libraries (and only those) are suppressed.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" --timeout 300
