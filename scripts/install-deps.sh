#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the simulated run need, when missing.
#   scripts/install-deps.sh [--with-display]
# --with-display adds a virtual X display (Xvfb), for running the program on a machine without
# a screen and for scripts/screenshot.sh.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-private-dev libgl-dev
  libhidapi-dev libsimpleini-dev libbenchmark-dev
  clang libclang-rt-14-dev
  srecord
  fonts-dejavu-core
)
[ "${1:-}" = "--with-display" ] && packages+=(xvfb xauth)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
