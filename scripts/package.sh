#!/usr/bin/env bash
# Builds the Debian package with CPack, checks it with lintian, installs it
# with apt-get and runs the installed programs and man page; removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

cmake --preset default > /dev/null
cmake --build --preset default -j "$(nproc)" > /dev/null
cpack --preset deb > /dev/null
deb=$(ls build/default/kvt500-up-date_*_amd64.deb)
echo "-- $deb"
dpkg -c "$deb" | awk '{ print $1, $6 }'
echo "-- lintian"
lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$deb" > /dev/null 2>&1
echo "lintian: no error"
echo "-- installed"
apt-get install -y -qq "./$deb" > /dev/null
trap 'apt-get remove -y -qq kvt500-up-date > /dev/null || true' EXIT
/usr/bin/kvt500-update --version
/usr/bin/kvt500-sim --help | head -1
man -w kvt500-update
test -f /usr/share/bash-completion/completions/kvt500-update
test -f /usr/share/applications/kvt500_up_date.desktop
echo "package: 1 passed, 0 failed"
