#!/usr/bin/env bash
# Runs the program against the simulated fixture on a virtual display and saves a picture of
# its window to docs/screenshot.png (or the file given). Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
shift || true
scripts/install-deps.sh --with-display
source scripts/build-app.sh

display=:97
Xvfb "$display" -screen 0 1024x700x24 >/dev/null 2>&1 &
xvfb=$!
work=$(mktemp -d)
trap 'kill "$app" "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1
(cd "$work" && DISPLAY=$display QT_QPA_PLATFORM=xcb "$OLDPWD/$exe_dir/tallowen-bench" --simulate "$@") &
app=$!
sleep 6
mkdir -p "$(dirname "$out")"
DISPLAY=$display import -window root -crop 810x545+0+0 "$out"
echo "saved $out"
