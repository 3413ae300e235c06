#!/usr/bin/env bash
# Builds the program and, when there is none, makes a settings file beside it that names the
# simulated fixture's IDs. A settings file of the user's own is never overwritten.
# Sourced by run.sh and screenshot.sh; leaves the program's folder in $exe_dir.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tallowen-bench
exe_dir=build/src/app
if [ ! -e "$exe_dir/TallowenX.INI" ]; then
  printf '[Setup]\r\nVendor ID=$1209\r\nUSB Tallowen PID=$5442\r\n' > "$exe_dir/TallowenX.INI"
fi
