// Converts UTF-8 test texts to code page 936 (GBK) with the reference
// container's conversion (iconv, or the system's own code page on Windows),
// so tests compare the channel's bytes against an independent conversion.
#pragma once

#include <string>

#include "container/code_page.h"

namespace qvtest {

inline std::string Gbk(const std::string& utf8) {
    return container::Cp936FromUtf8(utf8);
}

}  // namespace qvtest
