// Converts UTF-8 test texts to code page 936 (GBK) with iconv, or with the
// system's own code page on Windows, so tests compare the channel's bytes
// against an independent conversion.
#pragma once

#include <string>

namespace qvtest {

std::string Gbk(const std::string& utf8);

}  // namespace qvtest
