#!/usr/bin/env bash
# Shows the library at work: builds the library, the local collector and the
# sample host; starts the collector on a free loopback port; runs the host
# with an install.cfg that points at it; prints what the collector received;
# stops the collector. Exits non-zero when a hit is missing or invalid.
#
#   scripts/demo.sh            the Linux library and host (build/release, as scripts/test.sh)
#   scripts/demo.sh --windows  gatracker.dll and gat-sample-host.exe under Wine (build/win, as scripts/test.sh),
#                              against the same Linux collector
#   scripts/demo.sh --ga4      the same hits to the GA4 endpoint instead of MP v1 (with
#                              or without --windows)
#   BUILD_DIR=... WIN_BUILD_DIR=... scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

windows=0
ga4=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --ga4) ga4=1 ;;
    *) echo "usage: $0 [--windows] [--ga4]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh

build=${BUILD_DIR:-build/release}
echo "==> build $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target gatracker gat-collector gat-sample-host

run=$(cd "$build" && pwd)/demo
if ((windows)); then
  winbuild=${WIN_BUILD_DIR:-build/win}
  echo "==> build $winbuild"
  if [[ -z "${WIN_BUILD_DIR:-}" ]]; then
    cmake --preset windows >/dev/null  # CMakePresets.json
  else
    cmake -S . -B "$winbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake >/dev/null
  fi
  cmake --build "$winbuild" -j "$(nproc)" --target gatracker gat-sample-host gat-trust-ca
  winbuild=$(cd "$winbuild" && pwd)
  run=$winbuild/demo
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
fi
rm -rf "$run"
mkdir -p "$run/host" "$run/home"

echo "==> start the collector"
# A demo secret: the collector accepts GA4 requests carrying exactly this one.
ga4_secret=demo-secret-$RANDOM$RANDOM
"$build/gat-collector" --state-dir "$run/collector" --fresh --port 0 \
  --ga4-measurement-id G-DEMO12345 --ga4-api-secret "$ga4_secret" >"$run/collector.log" 2>&1 &
collector=$!
stop_collector() {
  if kill -0 "$collector" 2>/dev/null; then
    kill -TERM "$collector"
    wait "$collector" || true
  fi
  if ((windows)); then
    WINEPREFIX="$run/prefix" "$wineserver" -k 2>/dev/null || true
  fi
}
trap stop_collector EXIT

port=
for _ in $(seq 100); do
  port=$(sed -n 's/.* port=\([0-9]*\) .*/\1/p' "$run/collector.log" | head -n 1)
  [[ -n "$port" ]] && break
  kill -0 "$collector" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "the collector did not start:" >&2
  cat "$run/collector.log" >&2
  exit 1
fi
head -n 1 "$run/collector.log"

# WinINet checks the certificate's DNS names only: the Windows host reaches
# the collector as localhost.
host=127.0.0.1
((windows)) && host=localhost
if ((ga4)); then
  # No tracking id: GA4 alone.
  destination="[UA]
Enabled=1
SendTimeOut=50
[GA4]
MeasurementId=G-DEMO12345
ApiSecret=$ga4_secret
URL=https://$host:$port/mp/collect
Currency=EUR"
  kinds=ga4:page_view,ga4:system_profile,ga4:app_info,ga4:Export,ga4:purchase,ga4:exception
else
  destination="[UA]
URL=https://$host:$port/collect
Version=1
Id=UA-12345-6
Enabled=1
SendTimeOut=50"
  kinds=session-start,system-profile,application,pageview,event,transaction,item,exception,session-end
fi
cat >"$run/host/install.cfg" <<EOF
$destination
[install]
phash=demo
language=en_US
ProductTrackingName=Sample Host
RegKey=Sample.Host
InstallType=full
EOF

echo "==> run the sample host"
if ((windows)); then
  # A throwaway Wine prefix whose Root store trusts only the collector's CA
  # added here; the identity ids go to its registry.
  cp "$winbuild/gat-sample-host.exe" "$winbuild/gatracker.dll" "$run/host/"
  export WINEPREFIX="$run/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  # No display is needed: Wine's null graphics driver.
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  "$wine" "$winbuild/gat-trust-ca.exe" "Z:${run//\//\\}\\collector\\ca.pem" </dev/null
  (cd "$run/host" && "$wine" ./gat-sample-host.exe --linger-ms 1500 </dev/null)
else
  cp "$build/gat-sample-host" "$run/host/"
  # The host's product version comes from the version sidecar beside it.
  cat >"$run/host/gat-sample-host.version" <<'EOF'
[VarFileInfo]
Translation=0409 04b0
[StringFileInfo\040904b0]
ProductName=Sample Host
ProductVersion=1.0.0.1
EOF
  # Identity stores go to the demo directory; only the collector's CA is trusted.
  XDG_CONFIG_HOME="$run/home/config" GATRACKER_MACHINE_DIR="$run/home/machine" \
    SSL_CERT_FILE="$run/collector/ca.pem" no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}" \
    "$run/host/gat-sample-host" --library "$(cd "$build" && pwd)/libgatracker.so" --linger-ms 1500
fi

sleep 0.2
stop_collector
trap - EXIT

echo "==> the collector received"
tail -n +2 "$run/collector.log"
echo "==> check"
"$build/gat-collector" --db "$run/collector/hits.sqlite" --check "$kinds"
