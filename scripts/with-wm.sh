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
case $wm_name in
    openbox) openbox --sm-disable > /dev/null 2>&1 & ;;
    icewm) icewm > /dev/null 2>&1 & ;;
    xfwm4) xfwm4 --compositor=off --sm-client-disable > /dev/null 2>&1 & ;;
    fluxbox) fluxbox > /dev/null 2>&1 & ;;
    *) echo "with-wm.sh: unknown window manager $wm_name" >&2; exit 2 ;;
esac
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# The window manager owns the screen once it has set _NET_SUPPORTING_WM_CHECK.
for _ in $(seq 200); do
    [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]] && break
    sleep 0.05
done
# A task bar sets the work area a moment later.
sleep 0.5
"$@"
