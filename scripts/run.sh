#!/usr/bin/env bash
# Builds, then runs the updater against the instrument emulator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/bin/tavsim
