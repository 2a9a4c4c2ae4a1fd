#!/usr/bin/env bash
# Fuzzes one target with libFuzzer for a given time:
#   scripts/fuzz.sh TARGET SECONDS [JOBS] [libFuzzer options...]
# TARGET is a name of tests/fuzz/<name>_fuzzer.cpp (ini, format, codepage,
# path, payload, version_sidecar, http_response, url, sysinfo_linux). The target is
# built with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build/fuzz; it starts from its seed corpus (tests/fuzz/corpus/TARGET) and
# its recorded crashes, keeps what it finds in build/fuzz/corpus/TARGET and
# writes crashing inputs to build/fuzz/artifacts/TARGET/. JOBS (default 1)
# runs that many fuzzing processes in parallel. Copy a crashing input into
# tests/fuzz/crashes/TARGET/ once it is fixed: the test command replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 2 ]]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
target=$1 seconds=$2 jobs=${3:-1}
shift $(( $# >= 3 ? 3 : 2 ))
if [[ ! -f tests/fuzz/${target}_fuzzer.cpp ]]; then
  echo "no fuzz target '$target' (tests/fuzz/${target}_fuzzer.cpp)" >&2
  exit 2
fi
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER-$(command -v ccache || true)}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGATRACKER_BUILD_BENCH=OFF -DGATRACKER_BUILD_TOOLS=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build build/fuzz --target "fuzz_$target"
top=$PWD
corpus=$top/build/fuzz/corpus/$target
artifacts=$top/build/fuzz/artifacts/$target
mkdir -p "$corpus" "$artifacts"
seeds=("$top/tests/fuzz/corpus/$target")
[[ -d tests/fuzz/crashes/$target ]] && seeds+=("$top/tests/fuzz/crashes/$target")
parallel=()
if [[ $jobs -gt 1 ]]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Parallel jobs write their logs (fuzz-N.log) into the current directory.
mkdir -p "build/fuzz/logs/$target"
cd "build/fuzz/logs/$target"
exec "$top/build/fuzz/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$artifacts/" \
  -print_final_stats=1 "${parallel[@]}" "$@" "$corpus" "${seeds[@]}"
