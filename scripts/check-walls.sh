#!/usr/bin/env bash
# The walls that the folders keep, checked on the sources' includes:
# - the faces (cli/, ui/, win/) reach what lies below run/ (link/, update/,
#   worker/, catalogue/) only through run/'s own headers, never by including
#   one of its headers themselves;
# - the simulator (sim/) speaks the logger's side of the protocol from
#   link/ and the device tables of catalogue/, and includes nothing of the
#   tool above them (update/, worker/, run/ and the faces).
# Names every include that breaks a wall, FILE: HEADER (from ROOT/LOWER),
# and exits 1; 0 when none does.
#   scripts/check-walls.sh [ROOT]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
headers_of() { # rooms...
    local room header
    for room in "$@"; do
        for header in "$room"/*.h "$room"/*/*.h; do
            [ -e "$header" ] && echo "$header"
        done
    done
    return 0
}
broken=0
# wall folders-that-include message rooms-they-may-not-reach...
wall() {
    local folders=$1 message=$2 file included header
    shift 2
    local -a forbidden
    mapfile -t forbidden < <(headers_of "$@")
    for folder in $folders; do
        [ -d "$folder" ] || continue
        while IFS= read -r file; do
            while IFS= read -r included; do
                for header in "${forbidden[@]}"; do
                    if [ "$(basename "$header")" = "$included" ]; then
                        echo "$file: $included (from $header): $message"
                        broken=1
                    fi
                done
            done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
        done < <(find "$folder" -name '*.cpp' -o -name '*.h' | sort)
    done
    count=${#forbidden[@]}
}
wall "cli ui win" "a face includes a header below run/; go through run/" link update worker catalogue
faces=$count
wall "sim" "the simulator includes a header of the tool; it speaks only link/ and catalogue/" update worker run cli ui win
if [ "$broken" -eq 0 ]; then
    echo "walls: no face includes a header below run/ ($faces headers below it);" \
        "the simulator includes none of the tool's $count headers"
fi
exit "$broken"
