#!/usr/bin/env bash
# Installs the Debian packages that one part of qv needs, and only those that
# are missing: this file owns the project's package list, and the README's
# commands and CI call it. Nothing but Debian packages is ever downloaded.
#
# As root it runs apt-get itself; as a user with sudo it runs it through
# sudo; with neither it prints the apt-get line to run as root and exits 1.
# Without apt-get it lists the packages and exits 1.
#
# Usage: tools/setup.sh [--list] [PROFILE...]      (default profile: demo)
#   demo   the library and the demo host qvdemo
#   bench  the benchmark qvbench with its ZeroMQ peers and gnuplot plots
#   nats   the NATS router, qvresponder and tools/demo-cluster.sh
#   test   everything tools/run-tests.sh builds: demo, bench, nats, the
#          sanitizer builds, the Windows x64 half under Wine, the network
#          namespaces of the network fault tests, and the Prometheus server,
#          promtool and headless Chromium of the service mode's tests, and
#          curl for the Windows endpoint's test under Wine
#   ci     test, and what CI adds: coverage (gcovr) and memcheck (valgrind)
#   --list prints the packages of the profiles and exits
set -euo pipefail

declare -A profile_packages=(
    [demo]="cmake make g++ libcli11-dev nlohmann-json3-dev libboost-dev"
    [bench]="cmake make g++ libzmq3-dev pkg-config libconcurrentqueue-dev gnuplot-nox"
    [nats]="cmake make g++ pkg-config libnats-dev libmsgpack-cxx-dev libssl-dev nats-server openssl apache2-utils"
    [test]="libgtest-dev binutils clang-14 libclang-rt-14-dev clang-format clang-tidy g++-mingw-w64-x86-64-posix wine wine64 googletest spin iproute2 nftables vde2 prometheus chromium curl"
    [ci]="gcovr valgrind"
)
# What a profile needs besides its own packages.
declare -A profile_includes=([nats]="demo" [test]="demo bench nats" [ci]="test")

usage() {
    sed -n '2,/^set -euo/{/^set -euo/d; s/^# \{0,1\}//; p}' "$0" >&2
    exit 2
}

# The packages of one profile and of the profiles it includes.
packages_of() {
    local included
    for included in ${profile_includes[$1]:-}; do packages_of "${included}"; done
    tr ' ' '\n' <<<"${profile_packages[$1]}"
}

list_only=0
profiles=()
for argument in "$@"; do
    case "${argument}" in
        --list) list_only=1 ;;
        -h | --help) usage ;;
        *) [[ -n "${profile_packages[${argument}]:-}" ]] || usage; profiles+=("${argument}") ;;
    esac
done
((${#profiles[@]})) || profiles=(demo)

# In order of first mention, each once.
read -r -a wanted <<<"$(for profile in "${profiles[@]}"; do packages_of "${profile}"; done | awk 'NF && !seen[$0]++' | tr '\n' ' ')"
name="qv setup (${profiles[*]})"

if ((list_only)); then
    echo "${wanted[*]}"
    exit 0
fi

if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
    echo "${name}: this machine has no apt-get; install these Debian packages or their equivalents:" >&2
    echo "    ${wanted[*]}" >&2
    exit 1
fi

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "${package}" 2>/dev/null || true)
    [[ "${status}" == "install ok installed" ]] || missing+=("${package}")
done

if ((${#missing[@]} == 0)); then
    echo "${name}: all ${#wanted[@]} packages are installed, nothing to install"
    exit 0
fi

# The package lists are refreshed first: a fresh machine may have none.
install_line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
echo "${name}: ${#missing[@]} of ${#wanted[@]} packages missing: ${missing[*]}"
if ((EUID == 0)); then
    as_root=()
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [[ -t 0 ]]; }; then
    # Without a terminal sudo can only go on when it asks for no password.
    as_root=(sudo)
else
    echo "${name}: installing needs root, and there is no sudo to use; as root, run:" >&2
    echo "    ${install_line}" >&2
    exit 1
fi

if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q update ||
    ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    echo "${name}: apt-get failed; as root, run:" >&2
    echo "    ${install_line}" >&2
    exit 1
fi
echo "${name}: installed ${missing[*]}"
