#!/usr/bin/env bash
# Builds, starts the instrument emulator on a pseudo-terminal and runs the
# updater connected to it. Extra arguments go to the updater. The emulator
# stops when the updater ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
log=$(mktemp)
build/bin/tavsim >"$log" 2>&1 &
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
build/bin/TAVcFW32 --com "$port" "$@"
