#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in
# build/fuzz and fuzzes each for a bounded time, starting from a scratch
# copy of its seed corpus so that new inputs never land in the repository.
# Prints each target's executions; exits non-zero when a target crashed,
# hung or broke an invariant, leaving the input in
# build/fuzz/runs/<target>/findings/.
# Usage: tools/fuzz.sh [seconds per target, default 60]
# Needs clang-14 and libclang-rt-14-dev (QV_FUZZ_CXX names another clang++).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build=build/fuzz
targets=(fuzz_config fuzz_inbound fuzz_wire_decode)
jobs=$(nproc 2>/dev/null || echo 2)
# Per input; a scenario takes milliseconds, so this only catches hangs.
input_timeout_s=30

cmake -S . -B "${build}" \
    -DCMAKE_CXX_COMPILER="${QV_FUZZ_CXX:-clang++-14}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_SANITIZE=address,undefined \
    -DQV_FUZZ=ON \
    -DQV_WERROR=ON \
    -DQV_BUILD_TESTS=OFF
cmake --build "${build}" --target "${targets[@]}" -j "${jobs}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=0
for target in "${targets[@]}"; do
    run="${build}/runs/${target}"
    rm -rf "${run}"
    mkdir -p "${run}/corpus" "${run}/findings"
    cp fuzz/corpus/"${target}"/* "${run}/corpus/"
    # -close_fd_mask=1: the channel's registration notices go to stdout.
    if "${build}/fuzz/${target}" "${run}/corpus" \
        -max_total_time="${seconds}" -timeout="${input_timeout_s}" \
        -artifact_prefix="${run}/findings/" -close_fd_mask=1 -print_final_stats=1 \
        >"${run}/fuzz.log" 2>&1; then
        executions=$(awk '/stat::number_of_executed_units/ {print $2}' "${run}/fuzz.log")
        echo "${target}: ${executions:-?} executions in ${seconds} s, corpus $(ls "${run}/corpus" | wc -l) inputs"
    else
        tail -n 80 "${run}/fuzz.log"
        echo "${target}: FAILED; input kept in ${run}/findings/"
        failed=1
    fi
done
exit "${failed}"
