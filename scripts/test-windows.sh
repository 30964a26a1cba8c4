#!/usr/bin/env bash
# The Windows job: kvt500-update.exe and the portable tests cross-built with
# mingw-w64, the tests run under wine, one whole update by the Windows
# program against the Linux kvt500-sim through a COM port that wine maps to
# the simulator's pseudo-terminal, and every Windows-only source compiled.
# Installs what it needs on a fresh Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${WINE_PACKAGES[@]}"

work=$(mktemp -d)
trap 'kill "${sim:-0}" 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/wine" WINEDEBUG=-all

echo "-- mingw build: engine, command line, portable tests"
cmake --preset mingw > "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build --preset mingw -j "$(nproc)"
echo "kvt500-update.exe imports: $(x86_64-w64-mingw32-objdump -p build/mingw/cli/kvt500-update.exe |
    sed -n 's/.*DLL Name: //p' | tr '\n' ' ')"

echo "-- a fresh wine prefix"
wineboot -i > "$work/wineboot.log" 2>&1

echo "-- portable tests under wine"
wine build/mingw/tests/kvt_tests.exe > "$work/tests.log" 2>&1 || { cat "$work/tests.log"; exit 1; }
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$work/tests.log")
echo "$passed tests passed under wine"

echo "-- one update: kvt500-update.exe on COM7 -> kvt500-sim"
cmake --preset default > /dev/null
cmake --build --preset default --target kvt500-sim -j "$(nproc)" > /dev/null
gcc -shared -fPIC -O2 -o "$work/modem-lines.so" scripts/wine/modem-lines.c -ldl
build/default/sim/kvt500-sim --restart-delay 500 --flash-out "$work/flash.hex" > "$work/sim.out" &
sim=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
pty=$(head -1 "$work/sim.out")
ln -sf "$pty" "$WINEPREFIX/dosdevices/com7"
status=0
KVT_MODEM_LOG="$work/modem.log" LD_PRELOAD="$work/modem-lines.so" \
    wine build/mingw/cli/kvt500-update.exe --port COM7 --yes > "$work/update.out" 2> "$work/update.err" || status=$?
tail -2 "$work/update.out"
if [ "$status" -ne 0 ]; then cat "$work/update.err"; echo "kvt500-update.exe ended with $status"; exit 1; fi
kill "$sim"; wait "$sim" || true
grep -a '^:40' catalogue/images/uFW_KVT500_V2_02_PF12_PR30_BL3_0.hex | tr -d '\r' > "$work/expected.hex"
echo ":00000001FF" >> "$work/expected.hex"
cmp "$work/flash.hex" "$work/expected.hex" || { echo "the flash does not hold image 5"; exit 1; }
echo "the simulator's flash holds image 5, $(wc -l < "$work/flash.hex") lines"
# DTR low while the port is configured, raised once and last; RTS never.
echo "modem lines: $(tr '\n' ' ' < "$work/modem.log")"
rises=$(awk 'BEGIN { last = 0 } { split($1, d, "="); if (d[2] == 1 && last == 0) n++; last = d[2] } END { print n + 0 }' "$work/modem.log")
[ "$rises" -eq 1 ] || { echo "DTR rose $rises times"; exit 1; }
[ "$(tail -1 "$work/modem.log")" = "DTR=1 RTS=0" ] || { echo "DTR is not raised last"; exit 1; }
! grep -q "RTS=1" "$work/modem.log" || { echo "RTS went high"; exit 1; }

echo "windows: $passed passed, 0 failed; end-to-end update under wine ok; Windows-only sources compiled"
