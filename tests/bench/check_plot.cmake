# cmake -P script run by ctest: qvbench --plot=DIR on one small case, where
# DIR does not exist yet, and where a file stands in the way of it. The first
# must make DIR and draw into it, the second must say it cannot; neither may
# write a picture to standard output, nor gnuplot's messages to standard error. Without gnuplot the test is skipped.
foreach(required QV_BENCH QV_WORK_DIR)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "${required} is not set")
    endif()
endforeach()
file(REMOVE_RECURSE ${QV_WORK_DIR})
file(MAKE_DIRECTORY ${QV_WORK_DIR})

# Runs qvbench --plot=`folder` on the mutex queue's 1x1 relay; fails unless
# it exits 0 with its standard error matching `expected`.
function(check_plot folder expected)
    execute_process(COMMAND ${QV_BENCH} --quick --only "relay 1x1" --contender "mutex queue" --plot=${folder}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${err}")
    if(err MATCHES "gnuplot not found")
        return()
    endif()
    if(NOT result EQUAL 0 OR NOT err MATCHES "${expected}")
        message(FATAL_ERROR "--plot=${folder}: exit ${result}, expected \"${expected}\" on standard error:\n${err}")
    endif()
    if(out MATCHES "PNG")
        message(FATAL_ERROR "--plot=${folder} wrote a picture to standard output")
    endif()
    # gnuplot's own messages ("line 12: warning: …") go to its log file.
    if(err MATCHES "warning:|line [0-9]+:")
        message(FATAL_ERROR "--plot=${folder} let gnuplot's messages reach the terminal:\n${err}")
    endif()
endfunction()

set(missing ${QV_WORK_DIR}/made/by/qvbench)
check_plot(${missing} "wrote ${missing}/qvbench-relay.png")
if(NOT EXISTS ${missing}/qvbench-relay.png)
    message(FATAL_ERROR "no picture in ${missing}")
endif()

file(TOUCH ${QV_WORK_DIR}/a-file)
check_plot(${QV_WORK_DIR}/a-file/plots "cannot make the folder ${QV_WORK_DIR}/a-file/plots")
