#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the default build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build and the ThreadSanitizer
# build, then the Windows x64 half: the MinGW-w64 cross build, with its tests
# under Wine.
# Usage: tools/run-tests.sh [--quick] [--no-windows] [--windows-only]
#   --quick         the default build only
#   --no-windows    the Linux builds only
#   --windows-only  the Windows half only
set -euo pipefail
cd "$(dirname "$0")/.."

presets=(default asan-ubsan tsan)
windows=1
for option in "$@"; do
    case "${option}" in
        --quick) presets=(default) windows=0 ;;
        --no-windows) windows=0 ;;
        --windows-only) presets=() ;;
        *) echo "unknown option ${option}" >&2; exit 2 ;;
    esac
done

jobs=$(nproc 2>/dev/null || echo 2)
for preset in "${presets[@]}"; do
    echo "== ${preset} =="
    cmake --preset "${preset}"
    cmake --build --preset "${preset}" -j "${jobs}"
    ctest --preset "${preset}" -j "${jobs}"
    if [[ "${preset}" == default ]]; then
        # Shows that the benchmark runs; its figures never fail the build.
        build/default/bench/qvbench --quick
        tools/lint.sh build/default
    fi
done

if ((windows)); then
    echo "== mingw (Windows x64 under Wine) =="
    for tool in x86_64-w64-mingw32-g++-posix wine wineboot wineserver; do
        if ! command -v "${tool}" >/dev/null; then
            echo "${tool} is missing: tools/setup.sh test installs it, or pass --no-windows" >&2
            exit 1
        fi
    done
    cmake --preset mingw
    cmake --build --preset mingw -j "${jobs}"
    # The prefix the preset's test runner uses, made (or brought up to date)
    # before ctest starts programs in parallel. Its server and background
    # programs stay up for the whole run, so that each test program starts at
    # once; wineboot starts them away from any test's output, which they would
    # otherwise hold open, and ctest would wait for it. No display is needed.
    export WINEPREFIX="${PWD}/build/mingw/wine" WINEDEBUG=-all
    mkdir -p "${WINEPREFIX}"
    wineserver -p || true  # fails only when a server for the prefix already runs
    trap 'wineserver -k || true' EXIT
    DISPLAY= wineboot -i >/dev/null 2>&1
    ctest --preset mingw -j "${jobs}"
fi
