#!/usr/bin/env bash
# The native window under wine, on the X display of xvfb-run with openbox:
# the driver works kvt500_up_date.exe against kvt500-sim as a user would,
# then the installer is tried silently row by row and uninstalled. Called by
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
grep '"port":"COM20"' "${history:-/dev/null}" | grep -q '"exit":0,' || { echo "the window's run left no record in the history"; exit 1; }
echo "ok   the window's run is in the history: $(grep -c . "$history") records in %LOCALAPPDATA%"

echo "-- window: closing during a run"
sim_on COM21 --restart-delay 500
drive close COM21
# Closed with Yes: the message loop is over before the run's last
# notification, and the program's end still gives the run its record.
grep '"port":"COM21"' "${history:-/dev/null}" | grep '"state":"ended"' | grep -q '"error":20,' ||
    { echo "the window closed during its run left no cancelled record"; exit 1; }
echo "ok   the window closed with Yes left its run's record: cancelled"

echo "-- window: the keyboard alone"
sim_on COM24 --restart-delay 500
drive keyboard COM24

echo "-- window: the history with six runs more: on the screen, the whole hint, Copy and Ctrl+C"
drive history COM25

echo "-- window: ports arriving and going"
drive devices COM22

echo "-- window: the internal mode, its report and its lines"
wine reg add 'HKCU\Software\Veloran\Kvt' /v intern /t REG_DWORD /d 8209 /f > /dev/null 2>&1
sim_on COM23 --restart-delay 500
drive internal COM23
wine reg delete 'HKCU\Software\Veloran\Kvt' /v intern /f > /dev/null 2>&1 || true

echo "-- console: kvt500-update.exe in a console window of its own, as Explorer starts it"
# A silent logger whose log tells the driver when the program talks to it.
build/default/sim/kvt500-sim --drop-first 100000000 --verbose > "$work/com26.out" 2> "$work/com26.err" &
sims+=($!)
for _ in $(seq 50); do [ -s "$work/com26.out" ] && break; sleep 0.1; done
ln -sf "$(head -1 "$work/com26.out")" "$WINEPREFIX/dosdevices/com26"
wine_com build/mingw/tests/kvt_console_driver.exe 'Z:'$(pwd | tr / '\\')'\build\mingw\cli\kvt500-update.exe' COM26 \
    'Z:'$(tr / '\\' <<< "$work/com26.err") | tee "$work/console.log"
kill "${sims[-1]}"; wait "${sims[-1]}" || true
grep -q "^console: 0 failed" "$work/console.log"

echo "-- installer: silent, row by row: the exit code, then what is on disk and in the registry"
setup=$(ls build/mingw/kvt500-up-date-*-setup.exe)
current=$(sed -n 's/.*kvt500-up-date-\(.*\)-setup\.exe/\1/p' <<< "$setup")
# The same programs under an older and a newer version number.
for v in 2017.1.1 2099.1.1; do
    makensis -V1 -DVERSION=$v -DOUTFILE="$work/setup-$v.exe" build/mingw/win/kvt500_up_date.nsi
    # Its file properties name the version it installs (the fixed version
    # resource, VS_FIXEDFILEINFO's product version).
    fixed=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack_from("<II", data, at + 16)
print("%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))' "$work/setup-$v.exe")
    [ "$fixed" = "$v.0" ] || { echo "FAIL setup-$v.exe says it is version $fixed"; exit 1; }
done
echo "ok   the test installers' version resources: 2017.1.1.0 and 2099.1.1.0"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kvt500_up_date'
reg_value() { # key value
    wine reg query "$1" /v "$2" 2> /dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
default="$WINEPREFIX/drive_c/Program Files/Veloran/kvt500_up_date"
other="$WINEPREFIX/drive_c/Tools/kvt500"
temp=$(winepath -u "$(wine cmd /c echo %TEMP% 2> /dev/null | tr -d '\r')" 2> /dev/null)
# The programs are installed for all users: the PATH option writes the system's PATH.
envkey='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
system_path=$(reg_value "$envkey" Path)
# The system's PATH as it was before, and with our folder last.
on_path() { [ "$(reg_value "$envkey" Path)" = "$system_path;$1" ]; }
off_path() { [ "$(reg_value "$envkey" Path)" = "$system_path" ]; }
path_state() { if off_path; then echo "no"; elif on_path "$(reg_value "$key" InstallLocation)"; then echo "yes"; else echo "?"; fi; }
printf '%-44s %-5s %-9s %-32s %-8s %s\n' "row" "exit" "version" "installed in" "on PATH" "user PATH"
row() { # name expected-exit installer arguments...
    local name=$1 expected=$2 installer=$3 status=0
    shift 3
    wine "$installer" /S "$@" || status=$?
    printf '%-44s %-5s %-9s %-32s %-8s %s\n' "$name" "$status" "$(reg_value "$key" DisplayVersion)" \
        "$(reg_value "$key" InstallLocation)" "$(path_state)" "$(reg_value 'HKCU\Environment' Path)"
    [ "$status" -eq "$expected" ] || { echo "FAIL $name: exit $status, not $expected"; exit 1; }
}
expect() { # condition-text command...
    local what=$1
    shift
    "$@" || { echo "FAIL $what"; exit 1; }
}
uninstall_entries() { wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2> /dev/null | grep -c 'kvt500' || true; }

row "a fresh install" 0 "$setup"
expect "both programs, the JSON description, the user guide and the uninstaller in the folder" \
    test -f "$default/kvt500_up_date.exe" -a -f "$default/kvt500-update.exe" -a -f "$default/json-output.md" \
    -a -f "$default/user-guide.html" -a -f "$default/uninstall.exe"
expect "HelpLink and URLInfoAbout name the installed guide" \
    test "$(reg_value "$key" HelpLink)" = 'C:\Program Files\Veloran\kvt500_up_date\user-guide.html' \
    -a "$(reg_value "$key" URLInfoAbout)" = "$(reg_value "$key" HelpLink)"
expect "EstimatedSize written" test "$(reg_value "$key" EstimatedSize)" != ""
# makensis signed the uninstaller before it went into the installer.
source scripts/wine/signature.sh
verify_signature "$default/uninstall.exe"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KVT500 Firmware Update.lnk"
expect "a Start-menu entry" test -f "$link"
expect "a Start-menu entry for the guide" test -f "${link%.lnk} guide.lnk"
# The link's target: the full path among its strings.
target=$(strings -el "$link" | grep -o '[A-Z]:\\.*\\kvt500_up_date\.exe$' | sed -n 1p)
version=$(wine "${target%\\*}\\kvt500-update.exe" --version | tr -d '\r')
echo "   the Start menu's entry starts $target; kvt500-update.exe --version beside it: $version"
[[ "$version" == "kvt500-update "* ]] || exit 1

# A running window holds its file: the installer must not claim to have replaced it.
stamp=$(stat -c %Y "$default/kvt500_up_date.exe")
wine "$default/kvt500_up_date.exe" > /dev/null 2>&1 &
running=$!
for _ in $(seq 100); do wine tasklist 2> /dev/null | grep -qi kvt500_up_date && break; sleep 0.2; done
row "a newer version over a running window" 3 "$work/setup-2099.1.1.exe"
expect "nothing changed while the window ran" test "$(reg_value "$key" DisplayVersion)" = "$current" \
    -a "$(stat -c %Y "$default/kvt500_up_date.exe")" = "$stamp"
wine taskkill /F /IM kvt500_up_date.exe > /dev/null 2>&1 || true
wait "$running" 2> /dev/null || true

row "the same version again" 0 "$setup"
row "an older version (a downgrade)" 4 "$work/setup-2017.1.1.exe"
expect "the refused downgrade changed nothing" test "$(reg_value "$key" DisplayVersion)" = "$current"
row "an older version with /FORCE" 0 "$work/setup-2017.1.1.exe" /FORCE
row "a newer version (an upgrade)" 0 "$work/setup-2099.1.1.exe"
row "this version into another folder, /FORCE" 0 "$setup" /FORCE "/D=C:\\Tools\\kvt500"
expect "the first copy is gone" test ! -e "$default"
expect "the copy in the new folder" test -f "$other/kvt500_up_date.exe"
expect "one uninstall entry" test "$(uninstall_entries)" -eq 1
row "again, without /D=: the remembered folder" 0 "$setup"
expect "still one copy, in the remembered folder" test ! -e "$default" -a -f "$other/kvt500-update.exe"
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\Mine;C:\Other' /f > /dev/null 2>&1
row "with /PATH" 0 "$setup" /PATH
expect "the folder is on the system's PATH, after what was there" on_path 'C:\Tools\kvt500'
expect "the user's PATH is the user's" test "$(reg_value 'HKCU\Environment' Path)" = 'C:\Mine;C:\Other'
row "an upgrade, silent, with its defaults" 0 "$work/setup-2099.1.1.exe"
expect "the upgrade kept the folder on the PATH" on_path 'C:\Tools\kvt500'
row "this version again, /FORCE" 0 "$setup" /FORCE
expect "still on the PATH" on_path 'C:\Tools\kvt500'
row "again with /NOPATH" 0 "$setup" /NOPATH
expect "the folder is off the PATH again, the rest as it was" off_path
row "again with its defaults" 0 "$setup"
expect "off the PATH stays off" off_path
row "with /PATH once more" 0 "$setup" /PATH

# The uninstaller over a running program of ours: exit 3 (with _?= the code
# reaches the caller), nothing removed, the entry kept.
installed=$(winepath -u 'C:\Tools\kvt500')
uninstall_over() { # what
    local status=0 how
    # As a script calls it, and as our installer does (in place, _?=).
    for how in "" '_?=C:\Tools\kvt500'; do
        status=0
        wine "$installed/uninstall.exe" /S $how || status=$?
        printf '%-44s %-5s %-9s %-32s %-8s\n' "uninstall.exe /S $how over $1" "$status" "$(reg_value "$key" DisplayVersion)" \
            "$(reg_value "$key" InstallLocation)" "$(path_state)"
        [ "$status" -eq 3 ] || { echo "FAIL the uninstall ($how) over $1 ended with $status, not 3"; exit 1; }
    done
    expect "nothing removed while $1 ran" test -f "$installed/kvt500_up_date.exe" -a -f "$installed/kvt500-update.exe" \
        -a -f "$installed/uninstall.exe" -a -f "$link"
    expect "the uninstall entry and the PATH kept" test "$(reg_value "$key" DisplayVersion)" = "$current"
    expect "the PATH kept" on_path 'C:\Tools\kvt500'
}
wine "$installed/kvt500_up_date.exe" > /dev/null 2>&1 &
running=$!
for _ in $(seq 100); do wine tasklist 2> /dev/null | grep -qi kvt500_up_date && break; sleep 0.2; done
uninstall_over "a running window"
wine taskkill /F /IM kvt500_up_date.exe > /dev/null 2>&1 || true
wait "$running" 2> /dev/null || true
# A console update at 9600 baud: three minutes of programming to run over.
# (wine's tasklist does not list a console program: its progress tells.)
sim_on COM30 --pace 9600
wine_com "$installed/kvt500-update.exe" --port COM30 --yes > "$work/com30.out" 2>&1 &
running=$!
for _ in $(seq 300); do grep -q 'Progress' "$work/com30.out" 2> /dev/null && break; sleep 0.1; done
uninstall_over "a running kvt500-update.exe"
pkill -f 'kvt500-update.exe --port COM30' 2> /dev/null || true
wait "$running" 2> /dev/null || true

# uninstall.exe waits for the uninstaller it starts: when it returns 0,
# everything is gone.
status=0
wine "$installed/uninstall.exe" /S || status=$?
printf '%-44s %-5s %-9s %-32s %-8s %s\n' "uninstall.exe /S" "$status" "$(reg_value "$key" DisplayVersion)" \
    "$(reg_value "$key" InstallLocation)" "$(path_state)" "$(reg_value 'HKCU\Environment' Path)"
[ "$status" -eq 0 ] || { echo "FAIL uninstall.exe /S ended with $status, not 0"; exit 1; }
[ ! -e "$installed" ] || { echo "files left: $(ls "$installed")"; exit 1; }
[ ! -f "$link" ] && [ ! -f "${link%.lnk} guide.lnk" ] || { echo "a Start-menu entry is left"; exit 1; }
! wine reg query "$key" > /dev/null 2>&1 || { echo "the uninstall key is left"; exit 1; }
expect "the uninstall takes the folder off the PATH" off_path
expect "and leaves the user's PATH alone" test "$(reg_value 'HKCU\Environment' Path)" = 'C:\Mine;C:\Other'
left=$(find "$temp" -maxdepth 2 -iname '*.exe' 2> /dev/null | grep -ci 'nsu\|un_\|au_' || true)
[ "$left" -eq 0 ] || { echo "$left temporary uninstallers left in %TEMP%"; exit 1; }
echo "ok   uninstalled: no file, no Start-menu entry, no uninstall key, the PATH as it was, no temporary uninstaller"

echo "-- the system's PATH at any length: install with /PATH, upgrade, uninstall, each compared byte for byte"
# The value is written through a .reg file (hex(2): REG_EXPAND_SZ as
# UTF-16LE), since a command line cannot carry 32 000 characters.
set_system_path() { # length
    python3 - "$1" "$work/path.reg" << 'PY'
import sys
length, out = int(sys.argv[1]), sys.argv[2]
path = "%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem"
i = 0
while len(path) < length:
    path += ";C:\\Tools\\Vendor %d\\bin" % i
    i += 1
path = path[:length]
data = (path + "\0").encode("utf-16-le")
hexed = ",".join("%02x" % b for b in data)
with open(out, "w", encoding="utf-16") as f:
    f.write("Windows Registry Editor Version 5.00\r\n\r\n")
    f.write("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment]\r\n")
    f.write('"Path"=hex(2):' + hexed + "\r\n")
with open(out + ".txt", "w") as f:
    f.write(path)
PY
    wine regedit /S "$(winepath -w "$work/path.reg")" > /dev/null 2>&1
    wineserver -w
    cat "$work/path.reg.txt"
}
# The PATH as reg.exe shows it. A reg.exe that could not run (wine's server
# starting again on a loaded machine) is asked again, and says so: only its
# answer counts, and a PATH that is not there still reads as empty.
path_query() {
    local out try
    for try in 1 2 3; do
        out=$(wine reg query "$envkey" /v Path 2> /dev/null) && { tr -d '\r' <<< "$out"; return 0; }
        echo "     reg query of the PATH failed (try $try of 3)" >&2
        sleep 1
    done
}
path_now() { path_query | sed -n 's/^ *Path *REG_[A-Z_]* *//p'; }
path_type() { path_query | grep -o 'REG_[A-Z_]*' | head -1; }
# What a PATH that is not the expected one holds: its length, how often our
# folder is on it, where it first differs, and the mark of our PATH option.
path_diff() { # expected
    local now
    now=$(path_now)
    echo "     expected ${#1} characters, found ${#now}; our folder $(grep -o -F "$folder" <<< "$now" | wc -l) times;" \
        "first difference at $(cmp <(printf '%s' "$1") <(printf '%s' "$now") 2>&1 | grep -o 'byte [0-9]*' || echo '?');" \
        "OnPath $(reg_value "$key" OnPath)"
}
folder='C:\Program Files\Veloran\kvt500_up_date'
printf '%-8s %-10s %-10s %-10s %s\n' "length" "install" "upgrade" "uninstall" "type"
for length in 0 400 1040 3008 9008 32000; do
    before=$(set_system_path "$length")
    [ "$(path_now)" = "$before" ] || { echo "FAIL the PATH of $length characters could not be set up"; exit 1; }
    with="$before;$folder"
    [ "$length" -eq 0 ] && with="$folder"
    wine "$setup" /S /PATH
    [ "$(path_now)" = "$with" ] && installed_ok=exact || { installed_ok=WRONG; path_diff "$with"; }
    status=0
    wine "$work/setup-2099.1.1.exe" /S || status=$?
    [ "$(path_now)" = "$with" ] && upgraded_ok=exact || { upgraded_ok="WRONG(exit $status)"; path_diff "$with"; }
    # As a deployment script calls it: no _?=, and the exit code is the removal's.
    status=0
    wine "$default/uninstall.exe" /S || status=$?
    [ "$status" -eq 0 ] && [ ! -e "$default" ] || { echo "FAIL uninstall.exe /S: exit $status, the folder $(ls "$default" 2>&1)"; exit 1; }
    [ "$(path_now)" = "$before" ] && removed_ok=exact || { removed_ok=WRONG; path_diff "$before"; }
    printf '%-8s %-10s %-10s %-10s %s\n' "$length" "$installed_ok" "$upgraded_ok" "$removed_ok" "$(path_type)"
    [ "$installed_ok$upgraded_ok$removed_ok" = exactexactexact ] && [ "$(path_type)" = REG_EXPAND_SZ ] ||
        { echo "FAIL the PATH of $length characters was not kept byte for byte"; exit 1; }
done
echo "ok   the PATH kept byte for byte at 0 to 32 000 characters, its type REG_EXPAND_SZ"

echo "-- a PATH the helper may not rewrite (not a string): /PATH installs, ends with 5 and leaves it as it was"
wine reg add "$envkey" /v Path /t REG_BINARY /d 0102 /f > /dev/null 2>&1
status=0
wine "$setup" /S /PATH || status=$?
printf 'exit %s, the PATH %s, OnPath "%s"\n' "$status" "$(path_type)" "$(reg_value "$key" OnPath)"
[ "$status" -eq 5 ] && [ "$(path_type)" = REG_BINARY ] && [ "$(path_now)" = 0102 ] && [ -z "$(reg_value "$key" OnPath)" ] &&
    [ -f "$default/kvt500-update.exe" ] ||
    { echo "FAIL a PATH that could not be changed: exit $status, type $(path_type), value $(path_now)"; exit 1; }
status=0
wine "$default/uninstall.exe" /S || status=$?
[ "$status" -eq 0 ] && [ "$(path_now)" = 0102 ] || { echo "FAIL the uninstall after it: exit $status, value $(path_now)"; exit 1; }
set_system_path 60 > /dev/null
echo "ok   installed with exit 5, the PATH untouched, no mark to take it off later; the uninstall leaves it too"
