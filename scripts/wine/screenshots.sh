#!/usr/bin/env bash
# Takes the README's Windows screenshots: kvt500_up_date.exe under wine on
# Xvfb with openbox, against kvt500-sim at 9600 baud, in the internal mode:
# idle with its report, the overview, during an update, the notice of a
# cancel with its icon; the History window over six runs of
# docs/screenshot-history.jsonl at 96 dpi and at 192 dpi (in a German
# region), the About box; and the installer's pages: welcome, components at
# 96 and 192 dpi, finish, and the welcome of an upgrade. Needs the builds
# of scripts/test-windows.sh (build/mingw, build/default). With the argument "installer", only the
# installer's pages.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" scripts/with-openbox.sh "$0" "$@"
fi
shots=docs
work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
sims=()
trap 'kill "${sims[@]}" 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
wineboot -i > /dev/null 2>&1
gcc -shared -fPIC -O2 -o "$work/modem-lines.so" scripts/wine/modem-lines.c -ldl
build/default/sim/kvt500-sim --pace 9600 > "$work/sim.out" 2> /dev/null &
sims+=($!)
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
ln -sf "$(head -1 "$work/sim.out")" "$WINEPREFIX/dosdevices/com7"
window='Z:'$(pwd | tr / '\\')'\build\mingw\win\kvt500_up_date.exe'
# The installer, interactively, page by page; the files go on to the finish
# page by themselves. Then the welcome page of an upgrade over 2017.1.1.
setup_window() { xdotool search --sync --name "KVT500 Firmware Update.*Setup" | sed -n 1p; }
next_page() { xdotool windowactivate --sync "$1" key Return; sleep 2; }
installer_shots() {
    local setup dpi at
    for dpi in 96 192; do
        at=$([ $dpi = 96 ] || echo "-${dpi}dpi")
        wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f > /dev/null 2>&1
        wineserver -k; wineserver -w
        wine build/mingw/kvt500-up-date-*-setup.exe &
        sleep 4
        setup=$(setup_window)
        shot "" "windows-setup-welcome$at.png"
        next_page "$setup"
        next_page "$setup"
        xdotool mousemove --window "$setup" $((240 * dpi / 96)) $((172 * dpi / 96))  # over the PATH component
        sleep 1
        shot "" "windows-setup-components$at.png"
        next_page "$setup"
        sleep 12
        shot "" "windows-setup-finish$at.png"
        wineserver -k; wineserver -w  # installed by now: the finish page would start the window
        wine "C:\\Program Files\\Veloran\\kvt500_up_date\\uninstall.exe" /S || true
    done
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f > /dev/null 2>&1
    wineserver -k; wineserver -w
    makensis -V1 -DVERSION=2017.1.1 -DOUTFILE="$work/setup-2017.1.1.exe" build/mingw/win/kvt500_up_date.nsi
    wine "$work/setup-2017.1.1.exe" /S
    wine build/mingw/kvt500-up-date-*-setup.exe &
    sleep 4
    shot "" windows-setup-upgrade.png
    wineserver -k; wineserver -w
}
# The window and what is around it, as the program places it.
shot() { # window-name file [extra-height]; "" for the active window
    local id
    if [ -n "$1" ]; then id=$(xdotool search --name "$1" | sed -n 1p); else id=$(xdotool getactivewindow); fi
    eval "$(xdotool getwindowgeometry --shell "$id")"
    import -window root "$work/root.png"
    convert "$work/root.png" -crop "$((WIDTH + 20))x$((HEIGHT + 48 + ${3:-0}))+$((X - 10))+$((Y - 38))" +repage \
        "$shots/$2"
}
if [ "${1:-}" = installer ]; then
    installer_shots
    echo "screenshots: $shots/windows-setup-*.png"
    exit 0
fi
wine reg add 'HKCU\Software\Veloran\Kvt' /v intern /t REG_DWORD /d 8209 /f > /dev/null 2>&1
KVT_MODEM_LOG="$work/modem.log" LD_PRELOAD="$work/modem-lines.so" wine "$window" port:COM7 &
program=$!
sleep 8
shot "KVT500 Firmware" windows-idle.png 215
xdotool search --name "KVT500 Firmware" windowactivate --sync key --clearmodifiers alt+i Return
sleep 3
shot "Overview" windows-overview.png
xdotool key Return  # the overview is the active window
sleep 2
main=$(xdotool search --name "KVT500 Firmware" | sed -n 1p)
xdotool windowactivate --sync "$main" mousemove --window "$main" 120 145 click 1  # Update
sleep 25
shot '^[0-9]+%$' windows-busy.png 215
# Enter on Cancel, which has the focus while busy: the notice with its icon.
xdotool windowactivate --sync "$main" key --clearmodifiers Return
sleep 4
shot "" windows-notice.png
xdotool key Return
sleep 1
# The history of a Windows bench: the Linux sample with COM ports and the
# words Windows gives for a port that another program holds.
local_app_data=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2> /dev/null | tr -d '\r')" 2> /dev/null)
history="$local_app_data/kvt500_up_date/history.jsonl"
{ sed -e 's|/dev/ttyUSB0|COM5|g; s|/dev/ttyUSB1|COM7|g' \
      -e 's|Permission denied[^"]*dialout[^"]*|Access is denied: another program has COM5 open (a terminal program, another update): close it, then run the update again.|g' \
      docs/screenshot-history.jsonl; cat "$history" 2> /dev/null; } > "$work/history.jsonl"
mkdir -p "$(dirname "$history")"
cp "$work/history.jsonl" "$history"
history_shots() { # history-file about-file
    xdotool windowactivate --sync "$main" key --clearmodifiers alt+i h
    sleep 3
    shot "" "$1"
    xdotool key Escape
    sleep 1
    [ -n "$2" ] || return 0
    xdotool windowactivate --sync "$main" key --clearmodifiers alt+i a
    sleep 2
    shot "" "$2"
    xdotool key Return
    sleep 1
}
history_shots windows-history.png windows-about.png
kill "$program"
wait "$program" 2> /dev/null || true
# The same at 192 dpi, as a display at 200 % shows it, in a German region:
# the times in that region's short date and time.
wineserver -w
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f > /dev/null 2>&1
wineserver -k; wineserver -w
LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 wine "$window" port:COM7 &
program=$!
sleep 8
main=$(xdotool search --name "KVT500 Firmware" | sed -n 1p)
history_shots windows-history-192dpi.png ""
kill "$program"
wait "$program" 2> /dev/null || true
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f > /dev/null 2>&1
wineserver -k; wineserver -w
installer_shots
echo "screenshots: $shots/windows-idle.png $shots/windows-overview.png $shots/windows-busy.png" \
    "$shots/windows-notice.png $shots/windows-history.png $shots/windows-history-192dpi.png" \
    "$shots/windows-about.png $shots/windows-setup-*.png"
