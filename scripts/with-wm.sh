#!/usr/bin/env bash
# Runs a command on the X display of xvfb-run under the window manager WM
# (openbox, icewm, xfwm4, fluxbox), as on a user's desktop: windows get frames and
# title bars, and icewm a task bar that takes its part of the screen.
#   xvfb-run -a -s "-screen 0 1280x1024x24" scripts/with-wm.sh WM COMMAND...
set -euo pipefail
wm_name=$1
# xfwm4 keeps its settings in xfconf, which it reaches over a session bus.
if [[ $wm_name == xfwm4 && -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
    exec dbus-run-session -- "$0" "$@"
fi
shift
# What the window manager says goes to a file, shown if it does not come up.
wm_log=$(mktemp)
case $wm_name in
    openbox) openbox --sm-disable > "$wm_log" 2>&1 & ;;
    icewm) icewm > "$wm_log" 2>&1 & ;;
    xfwm4) xfwm4 --compositor=off --sm-client-disable > "$wm_log" 2>&1 & ;;
    fluxbox) fluxbox > "$wm_log" 2>&1 & ;;
    *) echo "with-wm.sh: unknown window manager $wm_name" >&2; exit 2 ;;
esac
wm=$!
trap 'kill "$wm" 2>/dev/null || true; rm -f "$wm_log"' EXIT
# The window manager owns the screen once it has set _NET_SUPPORTING_WM_CHECK
# and the work area; xfwm4 with its settings daemon takes seconds for that on
# a loaded machine. A window manager that never comes up fails the run here,
# not the tests later.
up=""
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
    if [[ $(xprop -root _NET_SUPPORTING_WM_CHECK _NET_WORKAREA 2>/dev/null) == *"window id"*"CARDINAL"* ]]; then
        up=yes
        break
    fi
    sleep 0.1
done
if [ -z "$up" ]; then
    echo "with-wm.sh: $wm_name did not come up in 60 s" >&2
    cat "$wm_log" >&2
    exit 1
fi
# A task bar sets the work area a moment later.
sleep 0.5
"$@"
