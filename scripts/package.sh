#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks them.
#   ./scripts/package.sh          kvt500-update (command line, simulator) and
#                                 kvt500-up-date (the window): lintian, what
#                                 each depends on, an upgrade from the single
#                                 package of earlier releases, installed and
#                                 run, removed again.
#   ./scripts/package.sh arm64    kvt500-update for arm64, cross-built: lintian,
#                                 its files, the portable tests and one whole
#                                 update of the simulator under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
arch=${1:-amd64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lint() {
    lintian --fail-on error "$1" 2>&1 | grep -v "running with root privileges" || true
    lintian --fail-on error "$1" > /dev/null 2>&1
    echo "lintian $(basename "$1"): no error"
}

if [ "$arch" = arm64 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo dpkg --add-architecture arm64
    fi
    install_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${ARM64_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    cmake --preset arm64 > "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    cmake --build --preset arm64 -j "$(nproc)" > "$work/build.log" || { tail -40 "$work/build.log"; exit 1; }
    rm -f build/arm64/kvt500-*.deb
    cpack --preset deb-arm64 > "$work/cpack.log" || { cat "$work/cpack.log"; exit 1; }
    deb=$(ls build/arm64/kvt500-update_*_arm64.deb)
    echo "-- $deb"
    dpkg-deb -f "$deb" Package Version Architecture Depends Replaces Breaks
    lint "$deb"
    echo "-- its programs, unpacked into an arm64 root"
    dpkg-deb -x "$deb" "$work/root"
    for program in kvt500-update kvt500-sim; do
        info=$(file -b "$work/root/usr/bin/$program")
        echo "$program: $info"
        grep -q 'ARM aarch64' <<< "$info" || { echo "$program is not an arm64 program"; exit 1; }
    done
    # The loader and C library of multiarch (libc6:arm64), as on a gateway;
    # -L /usr/aarch64-linux-gnu would mix the cross sysroot's loader with
    # multiarch's C library, which hangs in the first thread.
    qemu() { qemu-aarch64-static "$@"; }
    echo "-- the portable tests under qemu-aarch64"
    qemu build/arm64/tests/kvt_tests --gtest_brief=1 > "$work/tests.log" 2>&1 || { tail -60 "$work/tests.log"; exit 1; }
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$work/tests.log")
    [ -n "$passed" ] || { tail -5 "$work/tests.log"; echo "no count of passed tests"; exit 1; }
    echo "$passed tests passed under qemu-aarch64"
    echo "-- one update: the arm64 kvt500-update -> the arm64 kvt500-sim, both under qemu"
    # Started as itself, not through the function: $! is then the simulator.
    qemu-aarch64-static "$work/root/usr/bin/kvt500-sim" --restart-delay 500 --flash-out "$work/flash.hex" > "$work/sim.out" 2> /dev/null &
    sim=$!
    trap 'kill "$sim" 2> /dev/null || true; rm -rf "$work"' EXIT
    for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
    status=0
    XDG_STATE_HOME="$work/state" qemu "$work/root/usr/bin/kvt500-update" --port "$(head -1 "$work/sim.out")" --yes \
        > "$work/update.out" 2> "$work/update.err" || status=$?
    kill "$sim"; wait "$sim" 2> /dev/null || true
    tail -1 "$work/update.out"
    [ "$status" -eq 0 ] || { cat "$work/update.err"; echo "the update under qemu ended with $status"; exit 1; }
    { grep -a '^:40' catalogue/images/uFW_KVT500_V2_02_PF12_PR30_BL3_0.hex | tr -d '\r'; echo ":00000001FF"; } > "$work/expected.hex"
    cmp "$work/flash.hex" "$work/expected.hex" || { echo "the flash does not hold image 5"; exit 1; }
    echo "arm64 package: lintian clean, $passed tests and one update under qemu-aarch64; the flash holds image 5"
    exit 0
fi

install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
cmake --preset default > /dev/null
cmake --build --preset default -j "$(nproc)" > /dev/null
rm -f build/default/kvt500-*.deb
cpack --preset deb > /dev/null
cli=$(ls build/default/kvt500-update_*_amd64.deb)
window=$(ls build/default/kvt500-up-date_*_amd64.deb)
for deb in "$cli" "$window"; do
    echo "-- $deb"
    dpkg-deb -f "$deb" Package Version Depends Replaces Breaks
    dpkg -c "$deb" | awk '$6 !~ /\/$/ { print "  ", $1, $6 }'
    lint "$deb"
done
# A gateway gets the command line without the desktop.
depends=$(dpkg-deb -f "$cli" Depends)
! grep -qiE 'qt|libx|libgl|libudev' <<< "$depends" || { echo "kvt500-update depends on a desktop library: $depends"; exit 1; }
files=$(dpkg -c "$cli")
grep -q 'usr/bin/kvt500-update$' <<< "$files" && ! grep -q 'kvt500_up_date' <<< "$files" ||
    { echo "the window's files are in kvt500-update"; exit 1; }
grep -q "kvt500-update (= $(dpkg-deb -f "$cli" Version))" <<< "$(dpkg-deb -f "$window" Depends)" ||
    { echo "kvt500-up-date does not depend on its own kvt500-update"; exit 1; }

echo "-- an upgrade from the single package of earlier releases"
# That package as it was: every file of both, its documents in one folder,
# version 2018.5.9.
old="$work/old"
dpkg-deb -x "$cli" "$old"
dpkg-deb -x "$window" "$old"
mv "$old/usr/share/doc/kvt500-update/"* "$old/usr/share/doc/kvt500-up-date/"
rmdir "$old/usr/share/doc/kvt500-update"
mkdir -p "$old/DEBIAN"
cat > "$old/DEBIAN/control" << EOF
Package: kvt500-up-date
Version: 2018.5.9
Architecture: amd64
Maintainer: kvt500_up_date developers <kvt500-up-date@example.org>
Depends: $(dpkg-deb -f "$window" Depends | sed 's/, *kvt500-update[^,]*//; s/kvt500-update[^,]*, *//'), $depends
Description: firmware update for KVT500 data loggers over a USB serial port
 The single package of earlier releases.
EOF
dpkg-deb --root-owner-group -b "$old" "$work/kvt500-up-date_2018.5.9_amd64.deb" > /dev/null
remove_all() { apt-get remove -y -qq kvt500-up-date kvt500-update > /dev/null 2>&1 || true; }
trap 'remove_all; rm -rf "$work"' EXIT
remove_all
apt-get install -y -qq "$work/kvt500-up-date_2018.5.9_amd64.deb" > "$work/old.log" 2>&1 || { cat "$work/old.log"; exit 1; }
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' kvt500-up-date)"
apt-get install -y -qq "./$cli" "./$window" > "$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; exit 1; }
echo "upgraded: $(dpkg-query -W -f='${Package} ${Version}  ' kvt500-update kvt500-up-date)"
for file in /usr/bin/kvt500-update /usr/bin/kvt500-sim /usr/bin/kvt500_up_date; do
    echo "  $file: $(dpkg -S "$file" | cut -d: -f1)"
done
[ "$(dpkg -S /usr/bin/kvt500-update | cut -d: -f1)" = kvt500-update ] || { echo "kvt500-update does not own its program"; exit 1; }
/usr/bin/kvt500-update --version
/usr/bin/kvt500-sim --help | head -1
man -w kvt500-update kvt500_up_date
test -f /usr/share/bash-completion/completions/kvt500-update
test -f /usr/share/applications/kvt500_up_date.desktop
test -f /usr/share/doc/kvt500-update/examples/tls-server.yaml
# Every file of ours that the help and the man page name is where they say.
for doc in $(/usr/bin/kvt500-update --help | grep -o '/usr/share/doc/[^ )]*' | sed 's/[.,]$//'; \
             MANWIDTH=250 man -P cat kvt500-update 2> /dev/null | grep -o '/usr/share/doc/[^ )]*' | sed 's/[.,]$//'); do
    test -e "$doc" || { echo "the help or the man page names $doc, which the package does not have"; exit 1; }
done
echo "-- the window removed, the command line stays"
apt-get remove -y -qq kvt500-up-date > /dev/null
[ ! -e /usr/bin/kvt500_up_date ] && /usr/bin/kvt500-update --version > /dev/null ||
    { echo "removing the window took the command line with it"; exit 1; }
echo "package: 2 packages, lintian clean, upgrade from the single package, the window removed alone: 1 passed, 0 failed"
