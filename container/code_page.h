// Conversions between UTF-8 and code page 936 (GBK), the code page of the
// channel's notices and log texts: with iconv on POSIX (code_page_posix.cpp),
// through UTF-16 with the system's own tables on Windows
// (code_page_win32.cpp). Tests check the channel's bytes against them, and
// the demo shows the channel's notices to a person with them.
//
// Stateless: any thread may call.
#pragma once

#include <string>

namespace container {

// Each throws std::runtime_error, naming the text, when the text is not
// valid in its code page or has no equivalent in the other.
std::string Cp936FromUtf8(const std::string& utf8);
std::string Utf8FromCp936(const std::string& cp936);

}  // namespace container
