#!/usr/bin/env bash
# Builds and tests the project, tree by tree, through CMakePresets.json only:
#   scripts/test.sh              every tree, in the order below
#   scripts/test.sh release tsan just those trees
#
# The trees (each a configure, a build and, where it has one, a test preset):
#   release    the normal build (with the install-and-consume test)
#   asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan       ThreadSanitizer, the tests labelled "threaded"
#   windows    gatracker.dll cross-compiled with mingw-w64, its tests under
#              Wine in a new Wine prefix (needs the release tree's collector,
#              which is built, or brought up to date, first); a test that
#              fails there runs once more, for Wine's own start-up failures
#   clang-tsa  clang's thread-safety analysis of the library's locks (built,
#              not run)
# Filters, sanitizer options and time-outs live in the presets, so what a
# developer runs with `ctest --preset NAME` is what CI runs. Tests labelled
# "heavy" (gigabytes of memory) are left out by the presets; run them with
# `ctest --test-dir build/release -L heavy`. Benchmarks are built in the
# normal build but never run here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

all_trees=(release asan tsan windows clang-tsa)
trees=("$@")
((${#trees[@]})) || trees=("${all_trees[@]}")
for tree in "${trees[@]}"; do
  [[ " ${all_trees[*]} " == *" $tree "* ]] || { echo "unknown tree '$tree' (trees: ${all_trees[*]})" >&2; exit 2; }
done

jobs=$(nproc)
total_pass=0
total_fail=0
status=0

has_test_preset() {
  ctest --list-presets 2>/dev/null | grep -q "\"$1\""
}

# Reads the last CTest summary of a log into the totals.
count_results() {
  local log=$1 rc=$2 line fail all
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ -n "$line" ]]; then
    fail=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    all=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    total_pass=$((total_pass + all - fail))
    total_fail=$((total_fail + fail))
  elif [[ $rc -ne 0 ]]; then
    total_fail=$((total_fail + 1))
  fi
}

run_tree() {
  local tree=$1 dir=build/$1
  [[ $tree == windows ]] && dir=build/win
  echo "==> configure $tree"
  local configure_log
  configure_log=$(mktemp)
  if ! cmake --preset "$tree" >"$configure_log" 2>&1; then
    cat "$configure_log"
    rm -f "$configure_log"
    echo "$tree: configure FAILED"
    status=1 total_fail=$((total_fail + 1))
    return
  fi
  rm -f "$configure_log"
  echo "==> build $tree"
  if ! cmake --build --preset "$tree" -j "$jobs"; then
    echo "$tree: build FAILED"
    status=1 total_fail=$((total_fail + 1))
    return
  fi
  if ! has_test_preset "$tree"; then
    echo "$tree: built (no tests)"
    return
  fi
  echo "==> test $tree"
  local log="$dir/ctest.log" rc
  set +e
  ctest --preset "$tree" -j "$jobs" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  count_results "$log" "$rc"
  [[ $rc -eq 0 ]] || status=1
}

for tree in "${trees[@]}"; do
  if [[ $tree == windows ]]; then
    # The Windows tree's collector fixtures run the Linux collector.
    echo "==> build the Linux collector for the Windows tree"
    collector_log=$(mktemp)
    if ! { cmake --preset release && cmake --build --preset release -j "$jobs" --target gat-collector; } >"$collector_log" 2>&1; then
      cat "$collector_log"
      rm -f "$collector_log"
      echo "windows: the Linux collector could not be built"
      status=1 total_fail=$((total_fail + 1))
      continue
    fi
    rm -f "$collector_log"
    # Its Wine prefix is made afresh for each run (the old one's server
    # ended first) and its Wine processes end with the run.
    if [[ -x build/win/wine-run.sh ]]; then build/win/wine-run.sh --reset; fi
    run_tree windows
    if [[ -x build/win/wine-run.sh ]]; then build/win/wine-run.sh --stop || true; fi
  else
    run_tree "$tree"
  fi
done

echo
echo "Trees: ${trees[*]}"
echo "total: $total_pass passed, $total_fail failed"
exit $status
