# Fails unless the library's dynamic symbol table defines exactly the four
# entry points. Run as: cmake -DLIBRARY=<path> -DNM=<nm> -P check_exports.cmake
execute_process(
    COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(found "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
    # "<address> <type> <name>"; the version node the linker script adds is
    # an absolute symbol ("A"), not code.
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
        list(APPEND found "${CMAKE_MATCH_2}")
    endif()
endforeach()
list(SORT found)

set(expected GetQVChannelDependSvr GetQVChannelInfo GetQVChannelInit GetQVChannelInstance)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exported symbols differ.\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "exports: ${found}")
