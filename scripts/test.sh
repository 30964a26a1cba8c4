#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (packages installed only when missing),
# configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# A region that writes numbers with a decimal comma: the CSV's separator
# follows it.
ensure_locales de_DE

cmake --preset default
cmake --build --preset default -j "$(nproc)"
# The window tests run on Qt's offscreen platform; no display is needed.
QT_QPA_PLATFORM=offscreen ctest --preset default -j "$(nproc)"
