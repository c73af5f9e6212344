# cmake -P script run by ctest: the two commands a user types,
#   cmake -S <source> -B <build> -DCMAKE_BUILD_TYPE=Release
#   cmake --build <build>
# with nothing else on the command line: the default generator and
# compiler, every part on, QV_WERROR at its default. Either failing fails
# the test, with that step's output.
foreach(required QV_SOURCE_DIR QV_WORK_DIR QV_JOBS)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "${required} is not set")
    endif()
endforeach()

set(build ${QV_WORK_DIR}/build)
# A configuration from scratch each time; the objects of the last run stay.
file(REMOVE ${build}/CMakeCache.txt)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

run_step(configure ${CMAKE_COMMAND} -S ${QV_SOURCE_DIR} -B ${build} -DCMAKE_BUILD_TYPE=Release)
if(NOT EXISTS ${build}/CMakeCache.txt)
    message(FATAL_ERROR "configure left no cache in ${build}")
endif()
file(STRINGS ${build}/CMakeCache.txt werror REGEX "^QV_WERROR:")
if(NOT werror MATCHES "=OFF$")
    message(FATAL_ERROR "a plain build treats warnings as errors: ${werror}")
endif()
run_step(build ${CMAKE_COMMAND} --build ${build} --parallel ${QV_JOBS})
