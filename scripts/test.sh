#!/usr/bin/env bash
# Builds and runs every test: a normal build, an AddressSanitizer + UBSan build, and each
# libFuzzer target for a bounded time. Exits non-zero on any failure.
# Its builds are build-test/, build-asan/ and build-fuzz/, all with warnings as errors; build/
# is scripts/run.sh's, so neither reconfigures the other's into a full rebuild.
set -euo pipefail
cd "$(dirname "$0")/.."

# The log and data files a run of the program writes, anywhere in the work tree but the builds.
run_files() {
  find . -path './build*' -prune -o \( -name 'LogFile-*' -o -name 'DataFile-*' \) -print | sort
}
# Those already here belong to the user: a program started here by scripts/run.sh may still be
# writing its log while the tests run. Only names that appear during this run count.
run_files_before=$(mktemp)
trap 'rm -f "$run_files_before"' EXIT
run_files >"$run_files_before"

scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fuzz_seconds=${FUZZ_SECONDS:-45}

fail() { echo "FAILED: $*" >&2; exit 1; }

# A test source that drops out of the build must fail the run, not shrink the suite quietly:
# every source under tests/ is compiled, and ctest lists one test per test program plus each
# extra run a test folder adds with add_test.
check_test_count() {
  local dir=$1 programs extra expected listed src
  programs=$(grep -rlE --include='*.cpp' 'QTEST_(GUILESS_|APPLESS_)?MAIN|^int main\(' tests | wc -l)
  extra=$(find tests -mindepth 2 -name CMakeLists.txt -exec grep -hE '^[[:space:]]*add_test\(' {} + | wc -l)
  expected=$((programs + extra))
  listed=$(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p')
  [ "$listed" = "$expected" ] || fail "$dir: ctest lists $listed tests, the test sources make $expected"
  while IFS= read -r src; do
    grep -qF "\"file\": \"$PWD/$src\"" "$dir/compile_commands.json" || fail "$dir: $src is not built"
  done < <(find tests -name '*.cpp' | sort)
}

# Tests and scripts run the program in folders of their own; nothing this run writes may land
# here.
check_no_run_files() {
  local left
  left=$(run_files | comm -13 "$run_files_before" -)
  [ -z "$left" ] || fail "files a run writes were left in the work tree: $left"
}

# The programs a build made in one folder whose names start with a prefix; the build's own
# folders beside them (Qt's *_autogen) are not programs.
executables() {
  find "$1" -maxdepth 1 -type f -perm -u+x -name "$2*" | sort
}

echo "== normal build and tests"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_WERROR=ON >/dev/null
cmake --build build-test -j "$jobs"
check_test_count build-test
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 300

echo "== sanitizer build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTB_SANITIZE=ON -DTB_BUILD_BENCH=OFF -DTB_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
check_test_count build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

echo "== fuzz targets (${fuzz_seconds} s each)"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTB_FUZZ_ONLY=ON -DTB_BUILD_FUZZ=ON -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF -DTB_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
mapfile -t fuzzers < <(executables build-fuzz/fuzz fuzz_)
[ ${#fuzzers[@]} -gt 0 ] || fail "the fuzz build made no fuzz target"
for target in "${fuzzers[@]}"; do
  name=$(basename "$target")
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
  rm -rf "$corpus"
done

echo "== benchmarks"
mapfile -t benches < <(executables build-test/bench bench_)
[ ${#benches[@]} -gt 0 ] || fail "the build made no benchmark"
for b in "${benches[@]}"; do
  "$b" --benchmark_min_time=0.2
done

check_no_run_files

# Reached only when every step above passed (the script stops at the first failure).
normal=$(ctest --test-dir build-test -N | sed -n 's/^Total Tests: //p')
sanitized=$(ctest --test-dir build-asan -N | sed -n 's/^Total Tests: //p')
echo "$((normal + sanitized)) passed, 0 failed"
