#!/usr/bin/env bash
# Installs the Debian packages needed to build, run, test and benchmark the
# program (the benchmarks run three peer programs side by side with ours; the
# import-format tests make their files with sox; the end-to-end tests draw
# in the two font families named here; the output tests play through ALSA's
# JACK plugin from libasound2-plugins to a jackd of their own).
# Does nothing when everything is already present (then it needs no root and
# no sudo); otherwise it installs as root, or through sudo for a normal user.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config clang-format
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  libsndfile1-dev libboost-dev libeigen3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libfftw3-dev
  libasound2-dev libasound2-plugins
  xvfb xauth xdotool python3-xlib fonts-liberation2 fonts-dejavu-core
  sox
  libjack-jackd2-dev jackd2
  rubberband-cli aubio-tools alsa-utils
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  # A normal user installs through sudo; without it, root must.
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: missing packages: ${missing[*]}" >&2
    echo "install them as root: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
