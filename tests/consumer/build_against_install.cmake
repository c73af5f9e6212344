# cmake -P script run by ctest: install the build tree at QV_BUILD_DIR into
# QV_WORK_DIR/prefix, then configure, build and run the consumer project at
# QV_CONSUMER_SOURCE against it, with the compiler and sanitizer flags of the
# build. Any failing step fails the test, with that step's output.
foreach(required QV_BUILD_DIR QV_CONSUMER_SOURCE QV_WORK_DIR QV_GENERATOR QV_CXX_COMPILER)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "${required} is not set")
    endif()
endforeach()

set(prefix ${QV_WORK_DIR}/prefix)
set(build ${QV_WORK_DIR}/build)
file(REMOVE_RECURSE ${QV_WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

run_step(install ${CMAKE_COMMAND} --install ${QV_BUILD_DIR} --prefix ${prefix})
# Only the installed tree is searched: no package registry, no system qv.
run_step(configure ${CMAKE_COMMAND} -S ${QV_CONSUMER_SOURCE} -B ${build} -G ${QV_GENERATOR}
    -DCMAKE_CXX_COMPILER=${QV_CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS=${QV_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${QV_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run_step(build ${CMAKE_COMMAND} --build ${build})
run_step(run ${build}/qv_consumer)
