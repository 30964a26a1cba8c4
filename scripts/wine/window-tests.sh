#!/usr/bin/env bash
# The native window under wine, on the X display of xvfb-run with openbox:
# the driver works kvt500_up_date.exe against kvt500-sim as a user would,
# then the installer is installed, run and uninstalled silently. Called by
# scripts/test-windows.sh with WINEPREFIX, the work folder and the modem-line
# library set up.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$1
export WINEDEBUG=-all
sims=()
trap 'kill "${sims[@]}" 2>/dev/null || true' EXIT
sim_on() {
    local com=$1; shift
    build/default/sim/kvt500-sim "$@" > "$work/$com.out" 2> /dev/null &
    sims+=($!)
    for _ in $(seq 50); do [ -s "$work/$com.out" ] && break; sleep 0.1; done
    ln -sf "$(head -1 "$work/$com.out")" "$WINEPREFIX/dosdevices/${com,,}"
}
wine_com() { KVT_MODEM_LOG="$work/modem.log" LD_PRELOAD="$work/modem-lines.so" wine "$@"; }
window='Z:'$(pwd | tr / '\\')'\build\mingw\win\kvt500_up_date.exe'
drive() { # scenario port
    wine_com build/mingw/tests/kvt_window_driver.exe "$1" "$window" "$2" | tee "$work/drive-$1.log"
    grep -q "^$1: 0 failed" "$work/drive-$1.log"
}
expected=$work/expected.hex

echo "-- window: an update in the normal mode"
wine reg delete 'HKCU\Software\Veloran\Kvt' /v intern /f > /dev/null 2>&1 || true
sim_on COM20 --restart-delay 500 --flash-out "$work/flash20.hex"
drive update COM20
kill "${sims[-1]}"; wait "${sims[-1]}" || true
cmp "$work/flash20.hex" "$expected" || { echo "the window's update did not leave image 5 in the flash"; exit 1; }
echo "ok   the simulator's flash holds image 5"
history=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/kvt500_up_date/history.jsonl 2>/dev/null | head -1)
grep -q '"port":"COM20","exit":0' "${history:-/dev/null}" || { echo "the window's run left no record in the history"; exit 1; }
echo "ok   the window's run is in the history: $(grep -c . "$history") records in %LOCALAPPDATA%"

echo "-- window: closing during a run"
sim_on COM21 --restart-delay 500
drive close COM21

echo "-- window: ports arriving and going"
drive devices COM22

echo "-- window: the internal mode, its report and its lines"
wine reg add 'HKCU\Software\Veloran\Kvt' /v intern /t REG_DWORD /d 8209 /f > /dev/null 2>&1
sim_on COM23 --restart-delay 500
drive internal COM23
wine reg delete 'HKCU\Software\Veloran\Kvt' /v intern /f > /dev/null 2>&1 || true

echo "-- installer: silent install, the command line from the Start menu's folder, silent uninstall"
setup=$(ls build/mingw/kvt500-up-date-*-setup.exe)
wine "$setup" /S
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KVT500 Firmware Update.lnk"
[ -f "$link" ] || { echo "no Start-menu entry"; exit 1; }
# The link's target: the full path among its strings.
target=$(strings -el "$link" | grep -o '[A-Z]:\\.*\\kvt500_up_date\.exe$' | sed -n 1p)
folder=${target%\\*}
echo "the Start menu's entry starts $target"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kvt500_up_date' /v DisplayName > /dev/null ||
    { echo "no uninstall entry"; exit 1; }
version=$(wine "$folder\\kvt500-update.exe" --version | tr -d '\r')
echo "$folder\\kvt500-update.exe --version: $version"
[[ "$version" == "kvt500-update "* ]] || exit 1
installed="$WINEPREFIX/drive_c/Program Files/Veloran/kvt500_up_date"
echo "installed: $(ls "$installed" | tr '\n' ' ')"
wine "$installed/uninstall.exe" /S
# The uninstaller runs on from a copy of itself and returns at once.
for _ in $(seq 150); do [ -e "$installed" ] || break; sleep 0.2; done
[ ! -e "$installed" ] || { echo "files left: $(ls "$installed")"; exit 1; }
[ ! -e "$WINEPREFIX/drive_c/Program Files/Veloran" ] || { echo "the Veloran folder is left"; exit 1; }
[ ! -f "$link" ] || { echo "the Start-menu entry is left"; exit 1; }
! wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kvt500_up_date' > /dev/null 2>&1 ||
    { echo "the uninstall key is left"; exit 1; }
echo "ok   uninstalled: no file, no Start-menu entry, no uninstall key"
