#!/usr/bin/env bash
# Builds the program and runs it against the simulated fixture. Extra arguments go to the
# program (for example --board=rack for the six-port fixture). The program runs in the folder
# the script was started from, so its log and data files land there, not in the repo.
set -euo pipefail

# Qt aborts at the program's start when it has nowhere to draw, so look before minutes of
# installing and building. A platform named in QT_QPA_PLATFORM that needs no display will do.
has_display() {
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    return 0
  fi
  local platforms=${QT_QPA_PLATFORM:-} platform
  for platform in ${platforms//;/ }; do
    case "${platform%%:*}" in
      offscreen | minimal | minimalegl | vnc | linuxfb | eglfs | vkkhrdisplay) return 0 ;;
    esac
  done
  return 1
}
if ! has_display; then
  cat >&2 <<'TEXT'
scripts/run.sh: no display to show the program on: neither DISPLAY nor WAYLAND_DISPLAY is set,
and QT_QPA_PLATFORM names no platform that runs without one. See README.md, "Set-up (Debian 12,
as root)", the paragraph "On a machine without a display".
TEXT
  exit 1
fi

start_dir=$PWD
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/build-app.sh
exe="$PWD/$exe_dir/tallowen-bench"
cd "$start_dir"
exec "$exe" --simulate "$@"
