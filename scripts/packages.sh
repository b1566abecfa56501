#!/usr/bin/env bash
# The Debian/Ubuntu packages Urna! needs, and the one way they are
# installed: only those missing, with apt-get, as root or through sudo.
#
#   scripts/packages.sh build   what building the door needs (a compiler,
#                               cmake, the terminfo headers): the README's
#                               first command runs this
#   scripts/packages.sh all     that and every tool the tests, the sanitizer
#                               build, the fuzzers and the benchmarks use
#
# scripts/test_all.sh sources this file for the lists and install_missing.
# URNA_SKIP_INSTALL=1 checks nothing and installs nothing.

BUILD_PACKAGES=(cmake make g++ libncurses-dev  # terminfo, which the sysop's console is built with
                ncurses-base)  # the terminfo entries of the usual terminals
# pkg-config, binutils (readelf, nm), libc6-dev (libc.a, for the static
# link) and groff-base (the man page) serve the checks of the installed toolkit;
# util-linux gives setpriv, with which a test runs the door as a second account,
# and unshare, with which one reads what the door sends to the system log.
TEST_PACKAGES=(clang clang-format libclang-rt-dev libgtest-dev libgmock-dev
               libbenchmark-dev tmux python3 procps coreutils pkg-config binutils libc6-dev groff-base
               util-linux
               strace  # the data files' syncs and the caller's writes, watched on the real binary
               python3-pyte  # the caller's screen drawn by a terminal emulator
               inetutils-telnet socat  # a real telnet caller, and a serial line of two ptys
               chromium-headless-shell fonts-dejavu-core  # the results web page, rendered and measured
               ncurses-term  # the terminfo entries the console tests draw on
               locales)  # the definitions a console test builds an ISO-8859-1 locale from

# True when the Debian package is installed.
have_package() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Installs those of the packages named that are missing; calls apt-get only
# when one is.
install_missing() {
    if [ "${URNA_SKIP_INSTALL:-0}" = 1 ]; then
        echo "package check skipped (URNA_SKIP_INSTALL=1)"
        return 0
    fi
    if ! command -v dpkg-query >/dev/null 2>&1; then
        echo "no dpkg here: install $* by hand"
        return 0
    fi
    local missing=() p
    for p in "$@"; do
        have_package "$p" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        echo "all packages present"
        return 0
    fi
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || { echo "missing ${missing[*]} and no sudo"; return 1; }
        sudo=(sudo)
        # Without a terminal sudo cannot ask for a password: it must not try.
        [ -t 0 ] || sudo=(sudo -n)
    fi
    echo "installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends "${missing[@]}" </dev/null
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -uo pipefail
    case "${1:-}" in
        build) install_missing "${BUILD_PACKAGES[@]}" ;;
        all) install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" ;;
        *) echo "usage: $0 build|all" >&2; exit 64 ;;
    esac
fi
