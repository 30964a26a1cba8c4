# Debian packages of the project, and a helper that installs the missing ones.
# libssl-dev: the ports over TLS (OpenSSL 3).
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libudev-dev libssl-dev)
# openssl: the tests make their certificates with it; locales: a region with a
# decimal comma for the CSV separator.
TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev xvfb xauth openbox icewm xfwm4 dbus-daemon x11-utils xdotool wmctrl tmux ser2net openssl locales iproute2)
CROSS_PACKAGES=(g++-mingw-w64-x86-64)
# clang with its sanitizer and libFuzzer runtimes: ThreadSanitizer and the fuzz targets.
CLANG_PACKAGES=(clang libclang-rt-14-dev)
# The Debian package: CPack needs dpkg-shlibdeps; lintian checks it; man-db finds its page.
PACKAGE_PACKAGES=(dpkg-dev lintian man-db file)
# The arm64 build for sites' gateways: the cross compiler, the arm64
# libraries through multiarch (libstdc++6:arm64 there too, for dpkg-shlibdeps),
# qemu-user to run what it built.
ARM64_PACKAGES=(crossbuild-essential-arm64 libssl-dev:arm64 libstdc++6:arm64 qemu-user-static googletest)
# Ansible across gateways: the playbook run and its linter.
ANSIBLE_PACKAGES=(ansible-core ansible-lint)
# wine runs the Windows build; wine64 for the 64-bit programs; locales for
# the code pages the Windows tests run under; nsis builds the installer;
# ImageMagick takes the screenshots; osslsigncode signs the programs and the
# installer (Authenticode) and checks the signatures.
WINE_PACKAGES=(wine wine64 locales nsis imagemagick osslsigncode)

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        echo "Installing: ${missing[*]}"
        # Another package manager (unattended upgrades on a fresh machine)
        # may hold dpkg's lock: wait for it, up to ten minutes, and say so.
        local lock=(-o DPkg::Lock::Timeout=600)
        if command -v fuser > /dev/null && $sudo fuser /var/lib/dpkg/lock-frontend > /dev/null 2>&1; then
            echo "Waiting for another package manager to finish (at most 10 minutes)..."
        fi
        $sudo apt-get "${lock[@]}" update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq "${missing[@]}"
    fi
}

# Makes the UTF-8 locales named (de_DE en_US ...) when they are missing.
# They go into /etc/locale.gen, so that a later install of a package that
# runs locale-gen keeps them instead of dropping what localedef alone made.
ensure_locales() {
    local sudo="" missing=()
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    for l in "$@"; do
        locale -a | grep -qx "$l.utf8" || missing+=("$l")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    # All of them: locale-gen drops what /etc/locale.gen does not name.
    for l in "$@"; do
        grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen 2> /dev/null || echo "$l.UTF-8 UTF-8" | $sudo tee -a /etc/locale.gen > /dev/null
    done
    $sudo locale-gen > /dev/null
}
