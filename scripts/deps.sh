#!/usr/bin/env bash
# Installs the Debian packages the build needs, if any is missing; package
# names given as arguments are installed as well. ncurses and PLplot (with
# its cairo driver) are for tavsurvey's live view and pictures; GDAL (with
# PROJ) for its office export and grids, whose tests read the files back with
# GDAL's own programs and pyproj; pybind11, numpy and pandas for the Python
# package, pytest and matplotlib for its tests and example.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev locales
  pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-pytest python3-matplotlib
  libncurses-dev libplplot-dev plplot-driver-cairo lrzsz libgdal-dev gdal-bin python3-pyproj "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A decimal-comma locale, for the tests that check files do not depend on it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
    echo "warning: no de_DE.UTF-8 locale; the locale tests will be skipped" >&2
fi
