#!/usr/bin/env bash
# Starts or stops a local collector for tests that cannot start one
# themselves (the Windows tree's tests under Wine). The collector runs outside
# Wine on a free loopback port; DIR receives its port, log, pid and state.
#
#   collector_fixture.sh start DIR COLLECTOR [collector options...]
#   collector_fixture.sh stop DIR
set -euo pipefail

command=${1:?start or stop}
dir=${2:?directory}

case "$command" in
  start)
    collector=${3:?collector binary}
    shift 3
    "$0" stop "$dir" || true
    mkdir -p "$dir"
    rm -f "$dir/port"
    # The log exists before the collector's shell opens it, so the wait
    # below never reads a missing file (set -e would end the script there).
    : >"$dir/log"
    # setsid: the collector is not in CTest's process group, and it never
    # holds CTest's output pipe.
    setsid "$collector" --state-dir "$dir/state" --db "$dir/hits.sqlite" --fresh --port 0 "$@" \
      </dev/null >"$dir/log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 200); do
      port=$(sed -n 's/.* port=\([0-9]*\) .*/\1/p' "$dir/log" | head -n 1 || true)
      if [[ -n "$port" ]]; then
        echo "$port" >"$dir/port"
        exit 0
      fi
      kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
      sleep 0.05
    done
    echo "the collector did not start:" >&2
    cat "$dir/log" >&2
    exit 1
    ;;
  stop)
    [[ -f "$dir/pid" ]] || exit 0
    pid=$(cat "$dir/pid")
    rm -f "$dir/pid"
    kill -TERM "$pid" 2>/dev/null || exit 0
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || exit 0
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 start DIR COLLECTOR [options] | stop DIR" >&2
    exit 2
    ;;
esac
