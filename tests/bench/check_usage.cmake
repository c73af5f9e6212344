# cmake -P script run by ctest: qvbench refuses a command line it cannot
# follow with exit 2, naming what it refused, before it measures anything.
if(NOT DEFINED QV_BENCH)
    message(FATAL_ERROR "QV_BENCH is not set")
endif()

# arguments...; `expected` is what standard error must hold.
function(check_refused expected)
    execute_process(COMMAND ${QV_BENCH} ${ARGN} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
    string(FIND "${err}" "${expected}" at)
    if(NOT result EQUAL 2 OR at EQUAL -1)
        message(FATAL_ERROR "qvbench ${ARGN}: exit ${result}, expected 2 and \"${expected}\" on standard error:\n${err}")
    endif()
    if(err MATCHES "measuring")
        message(FATAL_ERROR "qvbench ${ARGN} measured before refusing:\n${err}")
    endif()
endfunction()

check_refused("unknown argument --bogus" --quick --bogus)
check_refused("--only needs a value" --only)
check_refused("--only \"no such case\" matches no case" --quick --only "no such case")
check_refused("--contender \"no such peer\" matches no case" --quick --contender "no such peer")
