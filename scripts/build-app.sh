#!/usr/bin/env bash
# Builds the program and, when there is none, makes a settings file beside it that names the
# simulated fixture's IDs and holds the build's access code for the command window (F12).
# A settings file of the user's own is never overwritten.
# Sourced by run.sh and screenshot.sh; leaves the program's folder in $exe_dir.
# build/ is the program's own: the files beside the program (settings, serial-number list, a
# saved configuration waiting for its fixture) live there. scripts/test.sh builds elsewhere with
# warnings as errors; a warning here must not keep the program from running.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_WERROR=OFF >/dev/null
cmake --build build -j "$(nproc)" --target tallowen-bench
exe_dir=build/src/app
if [ ! -e "$exe_dir/TallowenX.INI" ]; then
  access_code=$(sed -n 's/^TB_DEBUG_WINDOW_CODE:STRING=//p' build/CMakeCache.txt)
  printf '[Setup]\r\nVendor ID=$1209\r\nUSB Tallowen PID=$5442\r\nDebug Window=%s\r\n' "$access_code" \
    > "$exe_dir/TallowenX.INI"
fi
