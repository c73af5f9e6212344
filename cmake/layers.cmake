# The library's layers, lowest first, each seeing only the ones before it,
# and the folders beside the library that no layer may include from. Named
# here once: the top-level CMakeLists.txt builds and globs the layers from
# it, cmake/check_layers.cmake checks includes against it, and the scripts
# read it by running this file, which prints the layers:
#   cmake -P cmake/layers.cmake            ->  host core relay management shell
#   cmake -DWHAT=outside -P cmake/layers.cmake  ->  container tests tools bench fuzz
# (tools/lint.sh for clang-tidy's sources and header filter, tools/coverage.sh
# for the coverage filters).
set(QV_LAYERS host core relay management shell)
set(QV_OUTSIDE_LAYERS container tests tools bench fuzz)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(WHAT STREQUAL "outside")
        set(shown ${QV_OUTSIDE_LAYERS})
    else()
        set(shown ${QV_LAYERS})
    endif()
    list(JOIN shown " " shown)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${shown}")
endif()
