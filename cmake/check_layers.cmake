# Fails when a file of the library includes a header of a higher layer, or
# of a folder outside the library. The layers, lowest first:
#   host <- core <- relay <- management <- shell
# Usage: cmake -DROOT=<source root> -P check_layers.cmake
set(layers host core relay management shell)
set(outside container tests tools bench fuzz)
if(NOT ROOT)
    message(FATAL_ERROR "ROOT is not set")
endif()

set(problems "")
list(LENGTH layers layerCount)
math(EXPR lastLayer "${layerCount} - 1")
foreach(level RANGE ${lastLayer})
    list(GET layers ${level} layer)
    file(GLOB_RECURSE files "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z_]+)/.*" "\\1" folder "${line}")
            list(FIND layers "${folder}" target)
            list(FIND outside "${folder}" beyond)
            if(target GREATER level OR beyond GREATER -1)
                file(RELATIVE_PATH shown "${ROOT}" "${file}")
                string(APPEND problems "\n  ${shown} (${layer}) includes ${folder}/: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(problems)
    message(FATAL_ERROR "includes against the layer order (host <- core <- relay <- management <- shell):${problems}")
endif()
