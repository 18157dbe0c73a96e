#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once in the normal build,
# then once more under AddressSanitizer and UndefinedBehaviorSanitizer; then
# builds the libFuzzer harnesses with clang (build-fuzz/, as fuzz/run does),
# replays their stored inputs. TAV_FUZZ_SECONDS=5 scripts/test.sh also runs
# each harness for 5 seconds; left out by default for CI's time (about 25 s
# more on 2 cores).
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
# The harnesses keep a processor each busy: one per processor.
scripts/deps.sh clang libclang-rt-dev
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_BUILD_FUZZ=ON \
  -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=OFF -DTAV_FUZZ_SECONDS="${TAV_FUZZ_SECONDS:-0}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target tav_fuzzers
ctest --test-dir build-fuzz --output-on-failure -j"$(nproc)" --timeout 300
# Inputs run and inputs a second of each short run, if any.
awk '/Testing: fuzz_run_/ { name = $NF } name && /number_of_executed_units:/ { runs[name] = $2 }
  name && /average_exec_per_sec:/ { rate[name] = $2 }
  END { for (n in runs) printf "%-22s %10s inputs %8s a second\n", n, runs[n], rate[n] }' \
  build-fuzz/Testing/Temporary/LastTest.log | sort
