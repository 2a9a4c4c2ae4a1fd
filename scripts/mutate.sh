#!/usr/bin/env bash
# Plants faults in the source one at a time, rebuilds, runs the tests that
# should notice, and reports which of them the tests miss. A measuring tool
# for whoever changes a module (before and after), not a gate: it checks no
# count or rate and exits 0 whatever it finds (2 on a usage error).
#
#   scripts/mutate.sh [-b BUILD_DIR] [-j JOBS] [-t SECONDS] FAULTS_FILE...
#
#   -b  the configured build tree to use (default build/release)
#   -j  parallel build and test jobs (default 6)
#   -t  time limit of each test case (default 60 s: a planted fault may hang)
#
# A faults file holds one fault a line, lines starting with # are comments:
#
#   @targets test_protocol               build targets for the lines below
#   @tests ^(Ga4Limits|Ga4Mapping)\.     ctest -R regex for the lines below
#   src/protocol/ga4_limits.cpp:27:a.size() == b.size()=>a.size() <= b.size()
#
# A fault is FILE:LINE:OLD=>NEW: the first OLD on line LINE of FILE (relative
# to the source tree) becomes NEW; LINE may be * for the first line holding
# OLD, so that a list outlives small edits. NEW may be empty (a statement
# removed). Each fault is reported as
#   caught      the tests failed (or timed out)
#   MISSED      the tests passed with the fault in place
#   no-build    the fault does not compile (it tells nothing)
#   not-found   OLD is not on that line (the list is out of date)
#   no-tests    the @tests regex selects no test
# Before the first fault of a list the tests run unchanged: a list whose
# tests fail without a fault is skipped. Every file is restored after its
# fault, also on Ctrl-C, and the tree is
# rebuilt at the end, so the build is left as it was found (ccache makes the
# rebuilds of unchanged files cheap).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=build/release
jobs=6
limit=60
usage() { sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
while getopts "b:j:t:h" option; do
  case $option in
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    t) limit=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -gt 0 ]] || usage
[[ -f "$build/CMakeCache.txt" ]] || { echo "mutate: $build is not a configured build tree" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/gat-mutate-XXXXXX")
planted=""  # the file whose original is in $work/original while a fault is in place
restore() {
  if [[ -n "$planted" ]]; then
    cp "$work/original" "$root/$planted"  # a new time: the build sees the change back
    planted=""
  fi
}
finish() {
  restore
  rm -rf "$work"
}
trap finish EXIT
trap 'echo; echo "mutate: interrupted, source restored" >&2; exit 130' INT TERM

# Writes FILE with the first OLD on line LINE (or the first line holding
# OLD, for *) replaced by NEW; prints the line number, nothing when OLD is
# not there.
plant() {
  local file=$1 line=$2 old=$3 new=$4
  OLD=$old NEW=$new awk -v want="$line" -v out="$work/planted" -v mark="$work/line" '
    BEGIN { old = ENVIRON["OLD"]; new = ENVIRON["NEW"]; done = 0 }
    {
      at = done ? 0 : index($0, old)
      if (at > 0 && (want == "*" || want == NR)) {
        $0 = substr($0, 1, at - 1) new substr($0, at + length(old))
        done = 1
        print NR > mark
      }
      print > out
    }' "$root/$file"
  [[ -s "$work/line" ]] && cat "$work/line"
}

build_tree() {
  cmake --build "$build" -j "$jobs" ${targets:+--target $targets} >"$work/build.log" 2>&1
}

total=0
missed=0
caught=0
unusable=0
for list in "$@"; do
  [[ -f "$list" ]] || { echo "mutate: no file $list" >&2; continue; }
  targets=""
  tests="."
  baseline=""  # whether the tests pass unchanged: checked before the first fault
  echo "== $list"
  while IFS= read -r entry || [[ -n "$entry" ]]; do
    [[ -z "${entry// /}" || "$entry" == \#* ]] && continue
    case $entry in
      @targets\ *) targets=${entry#@targets }; baseline=""; continue ;;
      @tests\ *) tests=${entry#@tests }; baseline=""; continue ;;
    esac
    file=${entry%%:*}
    rest=${entry#*:}
    line=${rest%%:*}
    edit=${rest#*:}
    old=${edit%%=>*}
    new=${edit#*=>}
    if [[ "$edit" != *"=>"* || -z "$old" || ! -f "$root/$file" ]]; then
      printf '  %-10s %s\n' "bad-line" "$entry"
      continue
    fi
    if [[ -z "$baseline" ]]; then
      # The tests must pass before anything is planted, or no verdict means anything.
      if ! build_tree || ! ctest --test-dir "$build" -j "$jobs" --timeout "$limit" -R "$tests" >"$work/test.log" 2>&1
      then
        baseline=failed
        echo "  the tests fail (or do not build) without a fault: this list is skipped"
        tail -n 15 "$work/test.log" | sed 's/^/    /'
      else
        baseline=passed
      fi
    fi
    [[ "$baseline" == passed ]] || continue
    total=$((total + 1))
    rm -f "$work/line"
    cp -p "$root/$file" "$work/original"
    at=$(plant "$file" "$line" "$old" "$new")
    if [[ -z "$at" ]]; then
      printf '  %-10s %s\n' "not-found" "$entry"
      unusable=$((unusable + 1))
      continue
    fi
    planted=$file
    cp "$work/planted" "$root/$file"
    started=$SECONDS
    if ! build_tree; then
      verdict=no-build
      unusable=$((unusable + 1))
    elif ctest --test-dir "$build" -j "$jobs" --timeout "$limit" -R "$tests" --stop-on-failure \
        >"$work/test.log" 2>&1; then
      if grep -q "No tests were found" "$work/test.log"; then
        verdict=no-tests
        unusable=$((unusable + 1))
      else
        verdict=MISSED
        missed=$((missed + 1))
      fi
    else
      verdict=caught
      caught=$((caught + 1))
    fi
    restore
    printf '  %-10s %s:%s  %s  =>  %s  (%ds)\n' "$verdict" "$file" "$at" "$old" "$new" $((SECONDS - started))
  done <"$list"
done

echo "== restoring the build"
targets=""
build_tree || echo "mutate: the rebuild failed, see: cmake --build $build" >&2
echo "$total faults: $caught caught, $missed missed, $unusable told nothing (not found, no build, no tests)"
exit 0
