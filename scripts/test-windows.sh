#!/usr/bin/env bash
# The Windows build under Wine, in a temporary Wine prefix:
#  1. the unit tests that need no serial line, the Windows platform test and
#     the DLL's export table (ctest in build-windows/);
#  2. the updater end to end: the Linux emulator (tavsim) on a pseudo-terminal
#     linked as COM7; "TAVcFW32.exe --com 7" with the keys "IX" piped in must
#     print what the Linux updater prints for the same keys, byte for byte
#     apart from the line ends ("\n" becomes "\r\n") and the home folder, and
#     power the instrument off; a second copy started meanwhile must stop;
#  3. the example survey client built for Windows must log what the Linux one
#     logs for the same emulator seed.
# Builds what it needs first (scripts/build-windows.sh installs mingw-w64 and
# Wine when they are missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

scripts/build-windows.sh
# The Linux side: emulator, updater, library and example only.
"$root/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tavsim TAVcFW32 WcTAV32 tav_example_survey
built=$SECONDS

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

echo "== unit tests, platform test and export table under Wine"
ctest --test-dir build-windows --output-on-failure -j"$(nproc)" --timeout 300 || fail "ctest in build-windows"

# Starts the emulator with seed $1 (further arguments go to tavsim) and waits
# for its pty path, which lands in $port; its log is $work/sim-$1-N.log.
start_sim() {
  local seed=$1 log
  shift
  log=$work/sim-$seed-${#sims[@]}.log
  build/bin/tavsim --seed "$seed" "$@" >"$log" 2>&1 &
  sims+=($!)
  port=""
  for _ in $(seq 100); do
    port=$(head -n 1 "$log")
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "The emulator did not start:" >&2
  cat "$log" >&2
  exit 1
}
stop_sims() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  sims=()
}
com7=$WINEPREFIX/dosdevices/com7
# The build stamp of the library and the home folder differ between builds.
mask() { sed -e 's/\[built: [^]]*\]/[built]/' -e 's/^homedir:.*$/homedir:/'; }

echo "== updater: I key display and power-off, Linux and Windows"
mkdir -p "$work/lin" "$work/win"
start_sim 5
(cd "$work/lin" && printf 'IX' | TAV_INSTANCE_LOCK=$work/lock "$root/build/bin/TAVcFW32" --com "$port" >out 2>err) ||
  fail "Linux updater exit code $?"
stop_sims
start_sim 5 --link "$com7"
simlog=$work/sim-5-0.log
(cd "$work/win" && printf 'IX' | "$wine" "$root/build-windows/bin/TAVcFW32.exe" --com 7 >out 2>err) ||
  fail "Windows updater exit code $?"
sleep 0.3 # the emulator reports the last command on its next round
stop_sims
grep -q "POWEROFF" "$simlog" || fail "no power-off command reached the emulator from TAVcFW32.exe"
perl -pe 's/\n/\r\n/' "$work/lin/out" | mask >"$work/lin/expected"
mask <"$work/win/out" >"$work/win/actual"
if ! cmp -s "$work/lin/expected" "$work/win/actual"; then
  fail "TAVcFW32.exe printed something else than the Linux updater"
  diff <(cat -A "$work/lin/expected") <(cat -A "$work/win/actual") | head -40 || true
fi
grep -q "Baud for port 4" "$work/win/out" || fail "the I key display is incomplete"

echo "== updater: a second copy stops while the first runs"
mkfifo "$work/keys"
exec 3<>"$work/keys"
"$wine" build-windows/bin/TAVcFW32.exe <"$work/keys" >"$work/first.out" 2>&1 &
first=$!
for _ in $(seq 200); do
  grep -q "Enter a COM-number" "$work/first.out" 2>/dev/null && break
  sleep 0.05
done
second=0
"$wine" build-windows/bin/TAVcFW32.exe </dev/null >"$work/second.out" 2>"$work/second.err" || second=$?
[ "$second" -eq 1 ] || fail "second copy: exit code $second, expected 1"
grep -q "DEVAru already running or a WTAV module is loaded! Exiting..." "$work/second.err" ||
  fail "second copy: no \"already running\" line"
printf '0\n' >&3 # port 0: the first copy ends with code 3
firstCode=0
wait "$first" || firstCode=$?
exec 3>&-
[ "$firstCode" -eq 3 ] || fail "first copy: exit code $firstCode after port 0, expected 3"

echo "== example survey client: same survey file as on Linux"
start_sim 7
build/bin/tav_example_survey "$port" 4 "$work/lin/survey" >"$work/lin/survey.out" 2>&1 || fail "Linux survey client"
stop_sims
start_sim 7 --link "$com7"
"$wine" build-windows/bin/tav_example_survey.exe COM7 4 "Z:$work/win/survey" >"$work/win/survey.out" 2>&1 ||
  fail "Windows survey client"
stop_sims
# Each run logs for its own four seconds of wall-clock time and sets its
# marker at its own half time: the record lines both logged must agree, with
# the marker column compared apart (it steps once from 0 to 1 in each).
compare_logs() {
  local a=$1 b=$2 least=$3 n
  n=$(($(wc -l <"$a") < $(wc -l <"$b") ? $(wc -l <"$a") : $(wc -l <"$b")))
  [ "$n" -ge "$least" ] || { fail "$(basename "$b"): only $n lines in common"; return; }
  cmp -s <(head -n "$n" "$a" | cut -d, -f1-3,5-) <(head -n "$n" "$b" | cut -d, -f1-3,5-) ||
    fail "$(basename "$b") differs from the Linux log"
}
compare_logs "$work/lin/survey_em.csv" "$work/win/survey_em.csv" 30
compare_logs "$work/lin/survey_gps.csv" "$work/win/survey_gps.csv" 1
for log in "$work/lin/survey_em.csv" "$work/win/survey_em.csv"; do
  marks=$(tail -n +2 "$log" | cut -d, -f4 | uniq | tr '\n' ' ')
  [ "$marks" = "0 1 " ] || fail "marker column of $log: $marks"
done

echo "Windows checks: $((SECONDS - built)) s under Wine, $((SECONDS - started)) s with the builds"
if [ "$failures" -gt 0 ]; then
  echo "$failures Windows check(s) failed"
  exit 1
fi
echo "all Windows checks passed"
