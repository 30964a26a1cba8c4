#!/usr/bin/env bash
# The faces' wall: cli/, ui/ and win/ reach what lies below run/ (link/,
# update/, worker/, catalogue/) only through run/'s own headers, never by
# including one of its headers themselves. Names every include that breaks
# it, FILE: HEADER (from ROOT/LOWER), and exits 1; 0 when none does.
#   scripts/check-walls.sh [ROOT]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
lower=()
for room in link update worker catalogue; do
    for header in "$room"/*.h; do
        [ -e "$header" ] && lower+=("$header")
    done
done
broken=0
for face in cli ui win; do
    [ -d "$face" ] || continue
    while IFS= read -r file; do
        while IFS= read -r included; do
            for header in "${lower[@]}"; do
                if [ "$(basename "$header")" = "$included" ]; then
                    echo "$file: $included (from $header): a face includes a header below run/; go through run/"
                    broken=1
                fi
            done
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    done < <(find "$face" -name '*.cpp' -o -name '*.h' | sort)
done
if [ "$broken" -eq 0 ]; then
    echo "walls: no face includes a header below run/ (${#lower[@]} headers below it)"
fi
exit "$broken"
