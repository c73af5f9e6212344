/*
 * Turns UTF-8 text into GBK bytes, through the Windows API on Windows and through iconv elsewhere.
 * Both variants size a buffer, convert into it and return just the bytes written; both throw
 * std::runtime_error when a conversion fails.
 */
#include "tests/support/gbk.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace qvtest {

#if defined(_WIN32)

// Windows converts through UTF-16 with its own code page 936 tables.
std::string Gbk(const std::string& utf8) {
    constexpr UINT kGbkCodePage = 936;
    // A zero length makes MultiByteToWideChar return 0, which the check below would report as bad
    // UTF-8.
    if (utf8.empty()) {
        return std::string();
    }
    const int inLength = static_cast<int>(utf8.size());
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, nullptr, 0);
    if (wideLength == 0) {
        throw std::runtime_error("not UTF-8: " + utf8);
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, wide.data(), wideLength);
    BOOL lossy = FALSE;
    const int outLength = WideCharToMultiByte(kGbkCodePage, 0, wide.data(), wideLength, nullptr, 0, nullptr, &lossy);
    // lossy is set when the default character had to stand in for another, so such a text throws
    // too.
    if (outLength == 0 || lossy != FALSE) {
        throw std::runtime_error("cannot convert to GBK: " + utf8);
    }
    std::string output(static_cast<size_t>(outLength), '\0');
    WideCharToMultiByte(kGbkCodePage, 0, wide.data(), wideLength, output.data(), outLength, nullptr, nullptr);
    return output;
}

#else

std::string Gbk(const std::string& utf8) {
    iconv_t converter = iconv_open("GBK", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv has no UTF-8 to GBK conversion");
    }
    std::string input = utf8;
    // Ample room, since no character takes more bytes in GBK than in UTF-8. One three-byte
    // character gets 3 * 2 + 4 = 10 bytes, uses 2 and leaves outLeft at 8, so the resize keeps 2.
    std::string output(input.size() * 2 + 4, '\0');
    char* in = input.data();
    char* out = output.data();
    size_t inLeft = input.size();
    size_t outLeft = output.size();
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    // Closed before the result is checked, so the throw cannot leak the descriptor.
    iconv_close(converter);
    if (result == static_cast<size_t>(-1)) {
        throw std::runtime_error("cannot convert to GBK: " + utf8);
    }
    output.resize(output.size() - outLeft);
    return output;
}

#endif

}  // namespace qvtest
