#!/usr/bin/env bash
# Runs a Windows test program under Wine inside a new network namespace that
# has only loopback, with GAT_EXPECT_OFFLINE=1: the machine then has no
# network, which the program's tests expect. The Wine session (its prefix
# and server) is started inside the namespace, since the server's network
# services would otherwise answer for the namespace outside. Exits 77
# (skipped) where no namespace can be made (not root, or no unshare).
#
#   run_offline.sh WINE64 WINESERVER PREFIX PROGRAM [arguments...]
set -uo pipefail
wine=$1 server=$2 prefix=$3
shift 3
if ! unshare -n true 2>/dev/null; then
  echo "cannot create a network namespace here: skipped"
  exit 77
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" GAT_EXPECT_OFFLINE=1
# No server of this prefix may be running outside the namespace.
"$server" -k 2>/dev/null
unshare -n bash -c '
  ip link set lo up 2>/dev/null
  "$0" wineboot -i </dev/null >/dev/null 2>&1
  "$1" -p5 </dev/null >/dev/null 2>&1
  shift
  exec "$0" "$@" </dev/null' "$wine" "$server" "$@"
status=$?
"$server" -k 2>/dev/null
exit $status
