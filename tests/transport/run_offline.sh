#!/usr/bin/env bash
# Runs a Windows test program under Wine inside a new network namespace that
# has only loopback, with GAT_EXPECT_OFFLINE=1: the machine then has no
# network, which the program's tests expect. Exits 77 (skipped) where no
# namespace can be made (not root, or no unshare).
#
#   run_offline.sh WINE PROGRAM [arguments...]
set -uo pipefail
wine=$1
shift
if ! unshare -n true 2>/dev/null; then
  echo "cannot create a network namespace here: skipped"
  exit 77
fi
export GAT_EXPECT_OFFLINE=1
# A Wine prefix of its own (the build's wine-run.sh): the Wine server of the
# shared prefix lives outside the namespace and cannot serve it.
export GAT_WINE_PREFIX_SUFFIX=offline
exec unshare -n bash -c 'ip link set lo up 2>/dev/null; exec "$0" "$@"' "$wine" "$@" </dev/null
