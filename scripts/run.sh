#!/usr/bin/env bash
# Builds the program and runs it against the simulated fixture. Extra arguments go to the
# program (for example --board=rack for the six-port fixture).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tallowen-bench
exe_dir=build/src/app
# The simulated fixture answers to the IDs the settings file names. Make one only when there
# is none: a settings file of the user's own is never overwritten.
if [ ! -e "$exe_dir/TallowenX.INI" ]; then
  printf '[Setup]\r\nVendor ID=$1209\r\nUSB Tallowen PID=$5442\r\n' > "$exe_dir/TallowenX.INI"
fi
exec "$exe_dir/tallowen-bench" --simulate "$@"
