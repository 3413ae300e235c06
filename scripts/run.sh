#!/usr/bin/env bash
# Builds the program and runs it against the simulated fixture. Extra arguments go to the
# program (for example --board=rack for the six-port fixture). The program runs in the folder
# the script was started from, so its log and data files land there, not in the repo.
set -euo pipefail
start_dir=$PWD
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/build-app.sh
exe="$PWD/$exe_dir/tallowen-bench"
cd "$start_dir"
exec "$exe" --simulate "$@"
