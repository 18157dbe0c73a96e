#!/usr/bin/env bash
# The installed tree, used as other programs use it.
#
#   check_install.sh STEP WORK BUILD VERSION LIBDIR
#
# STEP is one of
#   install       cmake --install BUILD into WORK/prefix; checks the layout,
#                 the SONAME and its links and that nothing points back
#                 into the build folder
#   find_package  builds client/ with CMake against the installed package
#                 and runs it against the emulator
#   pkg_config    builds client/client.cpp with the flags of wctav32.pc and
#                 runs it against the emulator
#   programs      --version of the installed programs; the updater of a
#                 moved copy of the run-time files (no development link)
#                 loads the library and talks to the emulator
#   cleanup       removes WORK
# WORK is shared by the steps (one install per test run); each step builds
# in its own folder below it. VERSION is the project version, LIBDIR the
# library folder below the prefix (GNUInstallDirs).
set -euo pipefail

step=$1 work=$2 build=$3 version=$4 libdir=$5
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix
major=${version%%.*}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs "$@" with the pty of a fresh installed emulator as its last argument;
# the emulator ends with the end of its input.
with_emulator() {
  coproc SIM { exec "$prefix/bin/tavsim" --quiet --until-eof; }
  local out=${SIM[0]} in=${SIM[1]} pid=$SIM_PID port rc=0
  read -r -t 10 port <&"$out" || fail "tavsim printed no port"
  "$@" "$port" || rc=$?
  exec {in}>&-
  wait "$pid" || true
  return $rc
}

# Runs the client binary $1 against the emulator: it must read the
# instrument through the installed library.
run_client() {
  local output
  output=$(with_emulator "$1") || true
  echo "$output"
  grep -q "^client: library WTAVLIB\.$version .*, firmware .*(0), [1-9][0-9]* receive frequencies (0)$" <<<"$output" ||
    fail "the client did not talk to the emulator through the library"
}

# The updater of the runtime copy on port, ended by the key x.
run_updater() {
  TAV_INSTANCE_LOCK="$work/updater.lock" "$work/runtime/bin/TAVcFW32" --com "$1" < <(printf x)
}

case $step in
install)
  rm -rf "$work"
  mkdir -p "$work"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log"
  lib=$prefix/$libdir
  for f in include/WcTAV32.h bin/TAVcFW32 bin/tavsim bin/tav_example_survey bin/tavsurvey \
    "$libdir/libWcTAV32.so.$version" "$libdir/cmake/WcTAV32/WcTAV32Config.cmake" \
    "$libdir/cmake/WcTAV32/WcTAV32ConfigVersion.cmake" "$libdir/pkgconfig/wctav32.pc" \
    share/man/man1/TAVcFW32.1.gz share/man/man1/tavsim.1.gz share/man/man1/tavsurvey.1.gz \
    lib/udev/rules.d/70-tav-serial.rules; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
  [ "$(readlink "$lib/libWcTAV32.so")" = "libWcTAV32.so.$major" ] || fail "libWcTAV32.so does not link to the SONAME"
  [ "$(readlink "$lib/libWcTAV32.so.$major")" = "libWcTAV32.so.$version" ] ||
    fail "libWcTAV32.so.$major does not link to libWcTAV32.so.$version"
  readelf -d "$lib/libWcTAV32.so.$version" | grep -q "(SONAME).*\[libWcTAV32\.so\.$major\]" || fail "SONAME"
  readelf -d "$prefix/bin/tav_example_survey" | grep -q "(NEEDED).*\[libWcTAV32\.so\.$major\]" ||
    fail "the example does not need libWcTAV32.so.$major"
  for f in "$prefix"/bin/* "$lib"/libWcTAV32.so.*; do
    if readelf -d "$f" | grep -E '(RPATH|RUNPATH)' | grep -q "$build"; then fail "$f points into the build folder"; fi
  done
  # An empty RUNPATH entry is read as the current folder: no program, in the
  # build tree or installed, may load a library found there.
  for f in "$prefix"/bin/* "$build/bin/TAVcFW32" "$build/bin/tav_example_survey"; do
    if readelf -d "$f" | grep -E '(RPATH|RUNPATH)' | grep -qE '\[:|::|:\]'; then fail "$f searches the current folder"; fi
  done
  ;;
find_package)
  dir=$work/find_package
  cmake -S "$here/client" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    >"$work/find_package.log" || { cat "$work/find_package.log"; fail "configure"; }
  cmake --build "$dir" >>"$work/find_package.log" || { cat "$work/find_package.log"; fail "build"; }
  run_client "$dir/client"
  ;;
pkg_config)
  dir=$work/pkg_config
  mkdir -p "$dir"
  export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
  [ "$(pkg-config --modversion wctav32)" = "$version" ] || fail "pkg-config version"
  # shellcheck disable=SC2046
  c++ -o "$dir/client" "$here/client/client.cpp" $(pkg-config --cflags --libs wctav32)
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir wctav32) run_client "$dir/client"
  ;;
programs)
  [ "$("$prefix/bin/TAVcFW32" --version)" = "TAVcFW32 $version" ] || fail "TAVcFW32 --version"
  [ "$("$prefix/bin/tavsim" --version)" = "tavsim $version" ] || fail "tavsim --version"
  # The run-time files alone, moved elsewhere: the updater must find the
  # library in the library folder beside its own, by the SONAME.
  mkdir -p "$work/runtime/$libdir"
  cp -a "$prefix/bin" "$work/runtime/"
  cp -a "$prefix/$libdir/libWcTAV32.so.$major" "$prefix/$libdir/libWcTAV32.so.$version" "$work/runtime/$libdir/"
  output=$(with_emulator run_updater) || fail "the installed updater ended with $?"
  echo "$output"
  grep -q '^Updater  Ver:32.03' <<<"$output" || fail "the installed updater did not load the library"
  grep -q '^Found ID: 1' <<<"$output" || fail "the installed updater did not find the emulated sensor"
  ;;
cleanup)
  rm -rf "$work"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
