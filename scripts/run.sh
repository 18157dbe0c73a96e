#!/usr/bin/env bash
# Builds the library, the updater and the emulator, starts the emulator on a
# pseudo-terminal and runs the updater connected to it, in the folder this
# script was started from (firmware images and boot files are looked for
# there). Extra arguments go to the updater. The emulator stops when the
# updater ends.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$repo/build/bin/TAVcFW32" ]; then
  echo "Building the library, the updater and the emulator into $repo/build (the first time takes a few" \
    "minutes; scripts/test.sh builds the tests)..." >&2
fi
BUILD_TARGETS="WcTAV32 TAVcFW32 tavsim" "$repo/scripts/build.sh"
log=$(mktemp)
"$repo/build/bin/tavsim" >"$log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -f "$log"' EXIT
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$log")
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "The emulator did not start:" >&2
  cat "$log" >&2
  exit 1
fi
"$repo/build/bin/TAVcFW32" --com "$port" "$@"
