#!/usr/bin/env bash
# Pictures of the program's windows for the README and the help page, taken on a virtual
# display against the simulated fixture and its bootloader:
#   scripts/screenshot.sh [folder]        (docs/ unless given)
# saves main-window.png, standalone-window.png, help-window.png, upgrade-window.png and
# command-window.png (docs/shots/shot_windows.cpp says what each shows).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
scripts/install-deps.sh --with-display
source scripts/build-app.sh
cmake --build build -j "$(nproc)" --target shot_windows

work=$(mktemp -d)
xvfb=
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
# Xvfb picks a free display and names it.
Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

# The fonts a fresh machine has after install-deps.sh, whatever else this one has, so the
# pictures show what scripts/run.sh shows there.
cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <cachedir>$work/fontcache</cachedir>
</fontconfig>
CONF

DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb FONTCONFIG_FILE="$work/fonts.conf" \
  build/docs/shots/shot_windows "$out" sim/firmware/TallowenDemo.hex
