# Writes, for every source of the library's layers and of the container in
# a build's compile_commands.json, a clang response file that checks it
# with -fsyntax-only -Wthread-safety: the compile command as the build has
# it, without its warnings, output and compiler, plus the analysis, whose
# findings are errors. tools/lint.sh runs them, so that a gcc build's quick
# loop sees annotation errors too.
# Usage: cmake -DROOT=<source root> -DBUILD=<build dir> -DOUT=<folder> -P thread_safety_args.cmake
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
foreach(required ROOT BUILD OUT)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "${required} is not set")
    endif()
endforeach()

set(folders ${QV_LAYERS} container)
list(JOIN folders "|" folder_regex)
file(READ ${BUILD}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
math(EXPR last "${count} - 1")
set(written 0)
foreach(index RANGE ${last})
    string(JSON file GET "${commands}" ${index} file)
    if(NOT file MATCHES "^${ROOT}/(${folder_regex})/")
        continue()
    endif()
    string(JSON command GET "${commands}" ${index} command)
    # Drop the compiler, every -W option and the object file; keep the rest.
    # (One match for the whole line: a repeated "^" would match after each
    # replacement again.)
    string(REGEX REPLACE "^[^ ]+ (.*)$" "\\1" command "${command}")
    string(REGEX REPLACE " -W[^ ]+" "" command " ${command}")
    string(REGEX REPLACE " -o [^ ]+" "" command "${command}")
    string(APPEND command " -fsyntax-only -Wthread-safety -Werror=thread-safety")
    file(WRITE ${OUT}/${index}.rsp "${command}\n")
    math(EXPR written "${written} + 1")
endforeach()
message(STATUS "${written} sources to check")
