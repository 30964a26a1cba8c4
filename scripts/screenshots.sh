#!/usr/bin/env bash
# Takes the README's screenshots of the window under Xvfb (with openbox for
# the window frames): idle, busy with the report window, the overview, and
# the History window over six runs of docs/screenshot-history.jsonl.
# Needs: xvfb xauth openbox xdotool imagemagick, and a build in build/default.
# The windows are not moved: the pictures show them as the program places them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs
bin=build/default
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
openbox >/dev/null 2>&1 &
wm=$!
conf=$(mktemp -d)
mkdir -p "$conf/Veloran"
printf '[General]\nintern=8209\n' >"$conf/Veloran/Kvt.conf"
simout=$(mktemp)
"$bin/sim/kvt500-sim" --pace 9600 >"$simout" &
sim=$!
state=$(mktemp -d)
mkdir -p "$state/kvt500_up_date"
cp docs/screenshot-history.jsonl "$state/kvt500_up_date/history.jsonl"
trap 'kill $sim $wm $app 2>/dev/null; rm -rf "$conf" "$simout" "$state"' EXIT
sleep 1
port=$(head -n 1 "$simout")

shot() { # name: the main window and the report below it
    import -window root "/tmp/kvt-root.png"
    convert /tmp/kvt-root.png -crop "$1" +repage "$out/$2"
}

XDG_CONFIG_HOME=$conf XDG_STATE_HOME=$state "$bin/ui/window/kvt500_up_date" "port:$port" &
app=$!
sleep 2
win=$(xdotool search --name "KVT500 Firmware" | head -n 1)
# The window stays where the program put it, as a user first sees it.
eval "$(xdotool getwindowgeometry --shell "$win")"
shot "470x$((HEIGHT + 48))+$((X - 10))+$((Y - 40))" window-idle.png
xdotool mousemove --window "$win" 120 145 click 1   # Update
sleep 12
shot "480x$((HEIGHT + 265))+$((X - 10))+$((Y - 40))" window-busy.png
xdotool mousemove --window "$win" 20 10 click 1     # Info
sleep 0.5
xdotool key Down Return                             # Firmware
sleep 1.5
shot "520x$((HEIGHT + 60))+$((X - 10))+$((Y - 40))" window-overview.png
xdotool key Escape                                  # the overview closes
sleep 1
# Escape cancels the run, which the logger left in its application: the
# newest of seven runs in the history.
xdotool windowactivate --sync "$win" key --clearmodifiers Escape
sleep 3
xdotool key --clearmodifiers Return                 # its notice
sleep 1
xdotool windowactivate --sync "$win" key --clearmodifiers alt+i h   # Info > History
sleep 1.5
hist=$(xdotool getactivewindow)
eval "$(xdotool getwindowgeometry --shell "$hist")"
shot "$((WIDTH + 20))x$((HEIGHT + 48))+$((X - 10))+$((Y - 40))" window-history.png
