#!/usr/bin/env bash
# Line and branch coverage of the library (the folders that
# cmake/layers.cmake lists: host/, core/, relay/, management/, shell/; not
# the container, tests or tools): a gcc build with
# --coverage in build/coverage runs the whole test suite, the stress tests
# at a reduced scale, and gcovr prints a table per file and the totals.
# Exits with the test suite's status.
# Usage: tools/coverage.sh        (needs gcovr)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/coverage
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset coverage
cmake --build --preset coverage -j "${jobs}"
# Counts from an earlier run would add to this one's.
find "${build}" -name '*.gcda' -delete

status=0
ctest --preset coverage -j "${jobs}" || status=$?

# Exception edges that gcc adds to every call that may throw, and branches
# it marks unreachable, are no behaviour a test could take. (The counters
# are updated atomically, see the preset: the suite is multithreaded.)
read -r -a layers <<<"$(cmake -P cmake/layers.cmake)"
filters=()
for layer in "${layers[@]}"; do
    filters+=(--filter "${layer}/")
done
gcovr --root . --object-directory "${build}" \
    "${filters[@]}" \
    --exclude-throw-branches --exclude-unreachable-branches \
    --print-summary \
    "${build}"
exit "${status}"
