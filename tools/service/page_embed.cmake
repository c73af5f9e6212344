# Writes a C++ header that holds files as byte arrays, so the page is part of
# the binary. Run as a script at build time:
#   cmake -DOUTPUT=<header> -DINPUTS="<symbol>=<file>;…" -P page_embed.cmake
# Each <symbol> becomes `inline constexpr unsigned char <symbol>[]`, ending
# with one NUL that is not part of the file, and `<symbol>Size`.
set(content "// Made by page_embed.cmake from the page's files; edit those instead.\n#pragma once\n\n#include <cstddef>\n\nnamespace qvdemo::page_files {\n")
foreach(input IN LISTS INPUTS)
    string(REPLACE "=" ";" pair "${input}")
    list(GET pair 0 symbol)
    list(GET pair 1 file)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Lines of 24 bytes keep the header readable in a diff.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
    string(APPEND content "\ninline constexpr unsigned char ${symbol}[] = {\n    ${bytes}0x00};\ninline constexpr std::size_t ${symbol}Size = ${size};\n")
endforeach()
string(APPEND content "\n}  // namespace qvdemo::page_files\n")
# Written only when it changed, so that nothing rebuilds for nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${content}" @ONLY)
