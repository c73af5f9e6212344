# Fails unless the DLL's export table names exactly the four entry points and
# it imports from system DLLs only, so that it loads on a bare Windows.
# Run as: cmake -DLIBRARY=<path> -DOBJDUMP=<objdump> -P check_dll_exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(
    COMMAND ${OBJDUMP} -p ${LIBRARY}
    OUTPUT_VARIABLE dump
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

set(exports "")
set(imports "")
set(inNameTable FALSE)
string(REPLACE "\n" ";" lines "${dump}")
foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        list(APPEND imports "${dll}")
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(inNameTable TRUE)
    elseif(inNameTable AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
        list(APPEND exports "${CMAKE_MATCH_1}")
    elseif(inNameTable)
        set(inNameTable FALSE)
    endif()
endforeach()
list(SORT exports)

set(expected GetQVChannelDependSvr GetQVChannelInfo GetQVChannelInit GetQVChannelInstance)
if(NOT exports STREQUAL expected)
    message(FATAL_ERROR "exported names differ.\n  expected: ${expected}\n  found:    ${exports}")
endif()

# The C runtime and the kernel; the GCC runtime, the C++ library and
# winpthread must be linked in, not imported.
set(systemDlls kernel32.dll msvcrt.dll ucrtbase.dll ntdll.dll advapi32.dll user32.dll)
foreach(dll IN LISTS imports)
    if(NOT dll IN_LIST systemDlls AND NOT dll MATCHES "^api-ms-win-")
        message(FATAL_ERROR "imports ${dll}, which is not a system DLL (imports: ${imports})")
    endif()
endforeach()
message(STATUS "exports: ${exports}; imports: ${imports}")
