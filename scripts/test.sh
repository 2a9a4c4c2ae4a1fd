#!/usr/bin/env bash
# Builds the project and runs every test three times over:
#   build/release  the normal build (with the install-and-consume test)
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer
#   build/tsan     ThreadSanitizer, the tests labelled "threaded"
# then the Windows tree (build/win: gatracker.dll cross-compiled with
# mingw-w64, Release, its tests under Wine in a new Wine prefix),
# and checks the lock annotations with clang's thread-safety analysis
# (build/clang-tsa: the tracker library only, built, not run).
# Tests labelled "heavy" (gigabytes of memory) are left out; run them with
# `ctest --test-dir build/release -L heavy`.
# Benchmarks are built in the normal build but never run here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
total_pass=0
total_fail=0
status=0

run_suite() {
  local name=$1 dir=$2; shift 2
  if [[ "${1:-}" == "--" ]]; then shift; fi
  local ctest_args=("$@")
  echo "==> configure $name"
  cmake --preset "$name" >/dev/null  # CMakePresets.json
  echo "==> build $name"
  cmake --build "$dir" -j "$jobs"
  echo "==> test $name"
  local log="$dir/ctest.log"
  set +e
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "${ctest_args[@]}" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line pass fail
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ -n "$line" ]]; then
    fail=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    all=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    pass=$((all - fail))
    total_pass=$((total_pass + pass))
    total_fail=$((total_fail + fail))
  fi
  if [[ $rc -ne 0 ]]; then
    status=1
    [[ -n "$line" ]] || total_fail=$((total_fail + 1))
  fi
}

run_suite release build/release -- -LE heavy

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite asan build/asan -- -LE heavy

TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite tsan build/tsan -- -L threaded

# The Windows tree. Its Wine prefix is made afresh for each run (the old
# one's server ended first) and its Wine processes end with the run.
if [[ -x build/win/wine-run.sh ]]; then build/win/wine-run.sh --reset; fi
run_suite windows build/win -- -LE heavy
build/win/wine-run.sh --stop || true

# The tracker's locks and what they guard, as annotated, checked by clang.
echo "==> thread-safety analysis (clang, tracker library)"
if cmake -S . -B build/clang-tsa -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" \
    -DGATRACKER_BUILD_TESTS=OFF -DGATRACKER_BUILD_BENCH=OFF -DGATRACKER_BUILD_TOOLS=OFF >/dev/null &&
  cmake --build build/clang-tsa -j "$jobs" --target gat_tracker; then
  echo "thread-safety analysis: clean"
else
  echo "thread-safety analysis: FAILED"
  status=1
  total_fail=$((total_fail + 1))
fi

echo
echo "Four builds (release, asan, tsan, windows):"
echo "total: $total_pass passed, $total_fail failed"
exit $status
