#!/usr/bin/env bash
# Pictures for the README, taken on a virtual display.
#   scripts/screenshot.sh [out.png] [program arguments...]
#       runs the program against the simulated fixture and saves its main window
#       (docs/screenshot.png unless given).
#   scripts/screenshot.sh --upgrade [out.png]
#       programs the demo firmware into the simulated bootloader through the upgrade window's
#       own buttons and saves that window after "Verify passed!" (docs/upgrade-window.png
#       unless given).
set -euo pipefail
cd "$(dirname "$0")/.."
upgrade=false
if [ "${1:-}" = "--upgrade" ]; then
  upgrade=true
  shift
fi
if $upgrade; then
  out=${1:-docs/upgrade-window.png}
else
  out=${1:-docs/screenshot.png}
fi
shift || true
scripts/install-deps.sh --with-display
source scripts/build-app.sh
$upgrade && cmake --build build -j "$(nproc)" --target shot_upgradewindow

display=:97
Xvfb "$display" -screen 0 1024x700x24 >/dev/null 2>&1 &
xvfb=$!
work=$(mktemp -d)
app=
trap 'kill $app "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1
mkdir -p "$(dirname "$out")"
if $upgrade; then
  DISPLAY=$display QT_QPA_PLATFORM=xcb build/docs/shots/shot_upgradewindow "$out" sim/firmware/TallowenDemo.hex
  exit
fi
(cd "$work" && DISPLAY=$display QT_QPA_PLATFORM=xcb "$OLDPWD/$exe_dir/tallowen-bench" --simulate "$@") &
app=$!
sleep 6
DISPLAY=$display import -window root -crop 810x545+0+0 "$out"
echo "saved $out"
