#!/usr/bin/env bash
# Installs, from Debian packages, everything the project needs to build, run and test.
# Does nothing when all of it is already present.
set -euo pipefail

packages=(
  g++ clang cmake ninja-build pkg-config
  libsdl2-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libgbm1
  libbullet-dev libpng-dev zlib1g-dev
  libvorbis-dev libogg-dev
  libboost-dev libboost-system-dev libboost-filesystem-dev
  libfreetype-dev libfontconfig-dev fontconfig
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-ipafont-gothic fonts-ipafont-mincho
  xvfb xfonts-base  # a virtual display for the tests of message boxes, and the X fonts its boxes are drawn with
  clang libclang-rt-dev python3  # the fuzzing build (clang, libFuzzer) and its compiler wrapper
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
