#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# As root it installs what is missing; otherwise it prints the one command
# that would, and fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 clang ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libsqlite3-dev libssl-dev libcpp-httplib-dev
  libx11-dev libxrandr-dev pci.ids ca-certificates xvfb nlohmann-json3-dev
  # The collector as a receiver: PostgreSQL (client library, and the server
  # its tests start), the chart library its report serves, and the headless
  # browser that tests the report.
  libpq-dev postgresql libjs-chart.js chromium
  # The Windows tree: mingw-w64 (posix threads), Wine to run its tests,
  # llvm-dlltool for the MSVC import library, lld-link for the MSVC-ABI
  # consumer test, GoogleTest's sources.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 llvm lld googletest
)
# Optional peers for the benchmarks only.
if [[ "${GATRACKER_BENCH_PEERS:-0}" == 1 ]]; then
  packages+=(qtbase5-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ "$status" == installed ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
