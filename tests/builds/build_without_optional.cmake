# cmake -P script run by ctest: configures QV_SOURCE_DIR in QV_WORK_DIR with
# every package that some part of qv looks for made unfindable, builds the
# library alone, then the benchmark too, and runs a case of the benchmark's
# optional peers, which must show as not built. Any failing step fails the test, with
# that step's output.
foreach(required QV_SOURCE_DIR QV_WORK_DIR QV_GENERATOR QV_CXX_COMPILER QV_JOBS)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "${required} is not set")
    endif()
endforeach()

# Every package the tree looks for beside the compiler's own threads.
set(optional_packages GTest CLI11 nlohmann_json Boost PkgConfig ConcurrentQueue msgpack OpenSSL)
set(unfindable "")
foreach(package IN LISTS optional_packages)
    list(APPEND unfindable -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()

set(build ${QV_WORK_DIR}/build)
# A configuration from scratch each time; the objects of the last run stay.
file(REMOVE ${build}/CMakeCache.txt)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

run_step("configure, library alone" ${CMAKE_COMMAND} -S ${QV_SOURCE_DIR} -B ${build} -G ${QV_GENERATOR}
    -DCMAKE_CXX_COMPILER=${QV_CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release ${unfindable}
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF -DQV_BUILD_BENCH=OFF -DQV_BUILD_FUZZ=OFF)
run_step("build, library alone" ${CMAKE_COMMAND} --build ${build} --parallel ${QV_JOBS})

run_step("configure, with the benchmark" ${CMAKE_COMMAND} -S ${QV_SOURCE_DIR} -B ${build} -DQV_BUILD_BENCH=ON)
run_step("build, with the benchmark" ${CMAKE_COMMAND} --build ${build} --target qvbench --parallel ${QV_JOBS})
run_step("run the benchmark's optional peers" ${build}/bench/qvbench --quick --only "relay 1x1" --contender zmq,lock-free)
foreach(peer "zmq push/pull" "lock-free queue")
    if(NOT step_output MATCHES "${peer} +not built")
        message(FATAL_ERROR "${peer} is not listed as not built:\n${step_output}")
    endif()
endforeach()
