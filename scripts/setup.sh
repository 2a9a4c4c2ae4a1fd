#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and
# SQLite's amalgamation for the Windows tree (made from Debian's sqlite3
# source package by scripts/sqlite_amalgamation.sh). As root it installs what
# is missing; otherwise it prints the command that would, and fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 clang clang-format ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libsqlite3-dev libssl-dev libcpp-httplib-dev
  libx11-dev libxrandr-dev pci.ids ca-certificates xvfb nlohmann-json3-dev
  # The collector as a receiver: PostgreSQL (client library, and the server
  # its tests start), the chart library its report serves, and the headless
  # browser that tests the report.
  libpq-dev postgresql libjs-chart.js chromium
  # The Windows tree: mingw-w64 (posix threads), Wine to run its tests,
  # llvm-dlltool for the MSVC import library, lld-link for the MSVC-ABI
  # consumer test, GoogleTest's sources, tclsh and dpkg-source to make
  # SQLite's amalgamation.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 llvm lld googletest tcl dpkg-dev
)
# Where the Windows tree finds SQLite (cmake/sqlite_windows.cmake).
sqlite_dir=/usr/local/share/gatracker/sqlite3
# Optional peers for the benchmarks only.
if [[ "${GATRACKER_BENCH_PEERS:-0}" == 1 ]]; then
  packages+=(qtbase5-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ "$status" == installed ]] || missing+=("$p")
done

sqlite_ready() {
  [[ -f "$sqlite_dir/sqlite3.c" && "$(cat "$sqlite_dir/VERSION" 2>/dev/null)" == \
     "$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null)" ]]
}

if ((${#missing[@]} == 0)) && sqlite_ready; then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  if ((${#missing[@]} > 0)); then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
  fi
  echo "Then make SQLite's amalgamation for the Windows tree with:" >&2
  echo "  sudo $(dirname "$0")/sqlite_amalgamation.sh $sqlite_dir" >&2
  exit 1
fi

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
sqlite_ready || "$(dirname "$0")/sqlite_amalgamation.sh" "$sqlite_dir"
