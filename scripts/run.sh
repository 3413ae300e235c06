#!/usr/bin/env bash
# Builds the program and runs it against the simulated fixture. Extra arguments go to the
# program (for example --board=rack for the six-port fixture).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/build-app.sh
exec "$exe_dir/tallowen-bench" --simulate "$@"
