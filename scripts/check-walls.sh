#!/usr/bin/env bash
# The walls that the rooms keep, checked on the sources' includes. Every
# include of a header of ours names it by its path from the source's root
# ("link/uFrames.h"), so the room it reaches into is its first folder (two
# under run/ and ui/). Each room may reach only the rooms below it that its
# library links (the table below, kept beside the CMakeLists):
# - the faces (cli/, ui/window/, win/) reach what lies below run/ only
#   through run/'s own headers;
# - the simulator (sim/) speaks the logger's side of the protocol from link/
#   with the device tables of catalogue/, and reaches nothing of the tool;
# - the tests, benchmarks and fuzz targets may reach every room.
# Names every include that breaks a wall, FILE: HEADER: WHY, and exits 1;
# 0 when none does.
#   scripts/check-walls.sh [ROOT]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

below_run="link catalogue worker update"
rooms_of_run="run/platform run/layout run/history run/session run/campaign"
declare -A may=(
    [link]=""
    [catalogue]="link"
    [worker]="link catalogue"
    [update]="link catalogue worker"
    [sim]="link catalogue"
    [run/platform]="link catalogue worker"
    [run/layout]="link catalogue"
    [run/history]="link catalogue worker run/platform run/layout"
    [run/session]="link catalogue worker update run/platform run/layout run/history"
    [run/campaign]="link catalogue worker update run/platform run/layout run/history run/session"
    [cli]="$rooms_of_run"
    [ui/window]="$rooms_of_run"
    [win]="$rooms_of_run"
)

room_of() { # PATH
    case $1 in
    run/*/* | ui/*/*) echo "${1%%/*}/$(cut -d/ -f2 <<< "$1")" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
    esac
}

why() { # ROOM REACHED
    case $1 in
    cli | ui/window | win)
        if [[ " $below_run " == *" $2 "* ]]; then
            echo "a face includes a header below run/; go through run/"
        else
            echo "a face reaches $2/, which is no room of run/"
        fi
        ;;
    sim) echo "the simulator includes a header of the tool; it speaks only link/ and catalogue/" ;;
    *)
        if [ -z "${may[$1]}" ]; then
            echo "$1/ is the lowest room and reaches no other: the arrow to $2/ runs up"
        else
            echo "$1/ may reach only ${may[$1]}: the arrow to $2/ runs up or sideways"
        fi
        ;;
    esac
}

# Our headers by their bare names, to tell a bare include of one of ours
# from a system header.
declare -A ours=()
while IFS= read -r header; do
    ours[$(basename "$header")]=$header
done < <(find "${!may[@]}" -name '*.h' 2> /dev/null | sort)

broken=0
checked=0
for room in "${!may[@]}"; do
    [ -d "$room" ] || continue
    while IFS= read -r file; do
        while IFS= read -r included; do
            if [[ $included != */* ]]; then
                if [ -n "${ours[$included]:-}" ]; then
                    echo "$file: $included: name it from the source's root: ${ours[$included]}"
                    broken=1
                fi
                continue
            fi
            [ -e "$included" ] || continue
            checked=$((checked + 1))
            reached=$(room_of "$included")
            [ "$reached" = "$room" ] && continue
            if [[ " ${may[$room]} " != *" $reached "* ]]; then
                echo "$file: $included: $(why "$room" "$reached")"
                broken=1
            fi
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    done < <(find "$room" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
done
if [ "$broken" -eq 0 ]; then
    echo "walls: $checked includes of ${#may[@]} rooms, each into its own room or one below it that it links;" \
        "no face reaches below run/, the simulator reaches nothing of the tool"
fi
exit "$broken"
