#!/usr/bin/env bash
# Runs the stress tests at a reduced scale under valgrind memcheck (full
# leak check), through ctest's memory-check support. Exits non-zero on any
# valgrind error, leak or failed test, printing valgrind's reports. Runs the
# flow tests instead while no test carries the stress label.
# Usage: tools/valgrind.sh        (needs valgrind)
#   Builds the default preset when needed; QV_BUILD_DIR names another
#   configured build to use. QV_STRESS_SCALE overrides the scale (0.05).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
if [[ -n "${QV_BUILD_DIR:-}" ]]; then
    build="${QV_BUILD_DIR}"
    cmake --build "${build}" -j "${jobs}"
else
    build=build/default
    cmake --preset default
    cmake --build --preset default -j "${jobs}"
fi

count_tests() { ctest --test-dir "${build}" -N -L "^$1$" | sed -n 's/^Total Tests: //p'; }
label=stress
if [[ "$(count_tests stress)" == 0 ]]; then
    echo "no stress test yet: checking the flow tests"
    label=flow
fi
export QV_STRESS_SCALE="${QV_STRESS_SCALE:-0.05}"
echo "valgrind memcheck: $(count_tests "${label}") ${label} test(s), QV_STRESS_SCALE=${QV_STRESS_SCALE}"
# Reports of an earlier run would be read as this one's.
rm -f "${build}"/Testing/Temporary/MemoryChecker.*.log

# A dashboard script of one memcheck step; ctest runs every test of the
# label under valgrind, each case in a process of its own.
work="${build}/valgrind"
mkdir -p "${work}"
cat >"${work}/memcheck.cmake" <<'CTEST'
set(CTEST_SOURCE_DIRECTORY "${QV_SOURCE}")
set(CTEST_BINARY_DIRECTORY "${QV_BUILD}")
set(CTEST_MEMORYCHECK_TYPE Valgrind)
find_program(CTEST_MEMORYCHECK_COMMAND valgrind REQUIRED)
set(CTEST_MEMORYCHECK_COMMAND_OPTIONS "--error-exitcode=1 --leak-check=full --num-callers=30")
ctest_start(Experimental)
ctest_memcheck(INCLUDE_LABEL "^${QV_LABEL}$" PARALLEL_LEVEL ${QV_JOBS}
    RETURN_VALUE failed DEFECT_COUNT defects)
if(NOT failed EQUAL 0 OR NOT defects EQUAL 0)
    file(GLOB reports "${QV_BUILD}/Testing/Temporary/MemoryChecker.*.log")
    foreach(report IN LISTS reports)
        file(READ "${report}" text)
        if(text MATCHES "ERROR SUMMARY: [1-9]|definitely lost: [1-9]|indirectly lost: [1-9]")
            message("${report}:\n${text}")
        endif()
    endforeach()
    message(FATAL_ERROR "valgrind: ${defects} defect(s); see Testing/Temporary/LastTest.log for failed tests")
endif()
message("valgrind: no defect in the ${QV_LABEL} tests")
CTEST

ctest -DQV_SOURCE="${PWD}" -DQV_BUILD="$(cd "${build}" && pwd)" -DQV_LABEL="${label}" -DQV_JOBS="${jobs}" \
    -S "${work}/memcheck.cmake"
