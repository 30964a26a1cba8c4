#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, starts a simulated KVT500 logger
# on a pseudo-terminal and updates it.
#   ./scripts/demo.sh            the command line, kvt500-update
#   ./scripts/demo.sh --window   the window, with the logger's port in the Comport box
# KVT_DEMO_PACE sets the simulated line speed (default 115200; 9600 is the
# real logger's, an update then takes about three minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

echo "Building (log in build/demo-build.log) ..."
mkdir -p build
if ! { cmake --preset default && cmake --build --preset default -j "$(nproc)" \
        --target kvt500-sim kvt500-update kvt500_up_date; } >build/demo-build.log 2>&1; then
    cat build/demo-build.log
    exit 1
fi

bin=build/default
simout=$(mktemp)
"$bin/sim/kvt500-sim" --platform 12 --print 30 --pace "${KVT_DEMO_PACE:-115200}" >"$simout" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$simout"' EXIT
for _ in $(seq 50); do [ -s "$simout" ] && break; sleep 0.1; done
port=$(head -n 1 "$simout")
echo "Simulated KVT500 logger (running application, platform 12, print 30) on $port"

if [ "${1:-}" = "--window" ]; then
    "$bin/ui/window/kvt500_up_date" "port:$port"
else
    "$bin/cli/kvt500-update" --port "$port" --yes
fi
