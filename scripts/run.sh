#!/usr/bin/env bash
# Builds the program and runs it against the simulated fixture. Extra arguments go to the
# program (for example --board=rack for the six-port fixture).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tallowen-bench
exec build/src/app/tallowen-bench --simulate "$@"
