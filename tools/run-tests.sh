#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the default build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build and the ThreadSanitizer
# build.
# Usage: tools/run-tests.sh [--quick]   (--quick: default build only)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=(default asan-ubsan tsan)
if [[ "${1:-}" == "--quick" ]]; then
    presets=(default)
fi

jobs=$(nproc 2>/dev/null || echo 2)
for preset in "${presets[@]}"; do
    echo "== ${preset} =="
    cmake --preset "${preset}"
    cmake --build --preset "${preset}" -j "${jobs}"
    ctest --preset "${preset}" -j "${jobs}"
done
