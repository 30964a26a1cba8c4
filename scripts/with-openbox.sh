#!/usr/bin/env bash
# Runs a command on the X display of xvfb-run with openbox as the window
# manager, as on a user's desktop: windows get frames and title bars.
#   xvfb-run -a -s "-screen 0 1280x1024x24" scripts/with-openbox.sh COMMAND...
set -euo pipefail
openbox --sm-disable > /dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# The window manager owns the screen once it has set _NET_SUPPORTING_WM_CHECK.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
done
"$@"
