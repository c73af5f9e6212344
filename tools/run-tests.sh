#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the default build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build and the ThreadSanitizer
# build, then the Windows x64 half: the MinGW-w64 cross build, with its tests
# under Wine.
# Usage: tools/run-tests.sh [--quick] [--no-windows] [--windows-only]
#   --quick         the default build only
#   --no-windows    the Linux builds only
#   --windows-only  the Windows half only
# QV_JOBS sets the build's and ctest's parallel jobs (default: the processors).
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

jobs=${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}

# One line per stage, printed at the end with the verdict, also when a
# stage fails and the rest do not run.
summary=()
stage_log=$(mktemp "${TMPDIR:-/tmp}/qv-run-tests-XXXXXX")
current=""
started=${SECONDS}
finish() { # [STATUS], by default the exit status the trap saw
    local status=${1:-$?}
    [[ -z "${current}" ]] || summary+=("$(printf '%-36s FAILED' "${current}")")
    rm -f "${stage_log}"
    echo
    echo "== summary =="
    printf '%s\n' "${summary[@]}"
    if ((status == 0)); then
        echo "verdict: PASSED, every stage, in $((SECONDS - started)) s"
    else
        echo "verdict: FAILED at ${current:-a step} (exit ${status}); the stages after it did not run"
    fi
    return "${status}"
}
trap finish EXIT
# stage NAME COMMAND...: runs the command with its output shown and kept
# for the summary line, which says how long it took (and, for a test run,
# ctest's count).
stage() {
    local name=$1 begin=${SECONDS} detail=""
    shift
    current=${name}
    "$@" 2>&1 | tee "${stage_log}"
    detail=$(grep -m1 -E '^[0-9]+% tests passed' "${stage_log}" || true)
    summary+=("$(printf '%-36s passed in %4d s%s' "${name}" $((SECONDS - begin)) "${detail:+  (${detail})}")")
    current=""
}
# The benchmark's verdicts are figures of this machine at this moment: shown,
# marked as such, and never a reason to fail.
informational_bench() {
    build/default/bench/qvbench --quick | sed '/^target .*verdict$/s/$/ (informational: never fails the tests)/'
}

for preset in "${presets[@]}"; do
    echo "== ${preset} =="
    stage "${preset}: configure" cmake --preset "${preset}"
    stage "${preset}: build" cmake --build --preset "${preset}" -j "${jobs}"
    stage "${preset}: tests" ctest --preset "${preset}" -j "${jobs}"
    if [[ "${preset}" == default ]]; then
        # Shows that the benchmark runs; its figures never fail the build.
        stage "default: benchmark (informational)" informational_bench
        stage "default: format and clang-tidy" tools/lint.sh build/default
    fi
done

if ((windows)); then
    echo "== mingw (Windows x64 under Wine) =="
    for tool in x86_64-w64-mingw32-g++-posix wine wineboot wineserver; do
        if ! command -v "${tool}" >/dev/null; then
            current="mingw: tools"
            echo "${tool} is missing: tools/setup.sh test installs it, or pass --no-windows" >&2
            exit 1
        fi
    done
    stage "mingw: configure" cmake --preset mingw
    stage "mingw: build" cmake --build --preset mingw -j "${jobs}"
    # The prefix the preset's test runner uses, made (or brought up to date)
    # before ctest starts programs in parallel. Its server and background
    # programs stay up for the whole run, so that each test program starts at
    # once; wineboot starts them away from any test's output, which they would
    # otherwise hold open, and ctest would wait for it. No display is needed.
    export WINEPREFIX="${PWD}/build/mingw/wine" WINEDEBUG=-all
    mkdir -p "${WINEPREFIX}"
    wineserver -p || true  # fails only when a server for the prefix already runs
    trap 'status=$?; wineserver -k || true; finish "${status}"' EXIT
    DISPLAY='' wineboot -i >/dev/null 2>&1
    stage "mingw: tests under Wine" ctest --preset mingw -j "${jobs}"
fi
