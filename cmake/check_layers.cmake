# Fails when a file of the library includes a header of a higher layer, of a
# folder outside the library, or by a path that climbs out of its folder
# ("../shell/channel.h"), which would pass the folder test unseen. The
# layers, lowest first, are those of cmake/layers.cmake.
# Usage: cmake -DROOT=<source root> -P check_layers.cmake
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
set(layers ${QV_LAYERS})
set(outside ${QV_OUTSIDE_LAYERS})
list(JOIN layers " <- " order)
if(NOT ROOT)
    message(FATAL_ERROR "ROOT is not set")
endif()

set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<]")
set(problems "")
list(LENGTH layers layerCount)
math(EXPR lastLayer "${layerCount} - 1")
foreach(level RANGE ${lastLayer})
    list(GET layers ${level} layer)
    file(GLOB_RECURSE files "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
    foreach(file IN LISTS files)
        file(RELATIVE_PATH shown "${ROOT}" "${file}")
        file(STRINGS "${file}" includes REGEX "${include_line}[a-z_]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "${include_line}([a-z_]+)/.*" "\\1" folder "${line}")
            list(FIND layers "${folder}" target)
            list(FIND outside "${folder}" beyond)
            if(target GREATER level OR beyond GREATER -1)
                string(APPEND problems "\n  ${shown} (${layer}) includes ${folder}/: ${line}")
            endif()
        endforeach()
        # Every include names its folder from the root; a relative climb
        # could reach any folder.
        file(STRINGS "${file}" climbing REGEX "${include_line}([^\">]*/)?\\.\\./")
        foreach(line IN LISTS climbing)
            string(APPEND problems "\n  ${shown} (${layer}) climbs out of its folder: ${line}")
        endforeach()
    endforeach()
endforeach()

if(problems)
    message(FATAL_ERROR "includes against the layer order (${order}):${problems}")
endif()
