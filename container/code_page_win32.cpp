// The code page conversions through UTF-16, with Windows' own tables.
#include <windows.h>

#include <stdexcept>

#include "container/code_page.h"

namespace container {

namespace {

constexpr UINT kCp936 = 936;

// Converts by way of UTF-16, asking for the size before each conversion. A common Chinese
// character takes three bytes in UTF-8, one wide character, and two bytes in code page 936.
std::string Recode(const std::string& text, UINT from, UINT to) {
    // The Windows calls reject a length of 0, which would look like invalid text below.
    if (text.empty()) {
        return std::string();
    }
    const int inLength = static_cast<int>(text.size());
    // The flag makes malformed input fail instead of being replaced or dropped.
    const int wideLength = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), inLength, nullptr, 0);
    if (wideLength == 0) {
        throw std::runtime_error("not valid in code page " + std::to_string(from) + ": " + text);
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), inLength, wide.data(), wideLength);
    // UTF-8 has every character; Windows refuses the loss check for it.
    BOOL lossy = FALSE;
    BOOL* lossCheck = to == CP_UTF8 ? nullptr : &lossy;
    const int outLength = WideCharToMultiByte(to, 0, wide.data(), wideLength, nullptr, 0, nullptr, lossCheck);
    if (outLength == 0 || lossy != FALSE) {
        throw std::runtime_error("cannot convert to code page " + std::to_string(to) + ": " + text);
    }
    std::string output(static_cast<size_t>(outLength), '\0');
    // Needs no loss check, as the sizing call has already examined the same text.
    WideCharToMultiByte(to, 0, wide.data(), wideLength, output.data(), outLength, nullptr, nullptr);
    return output;
}

}  // namespace

std::string Cp936FromUtf8(const std::string& utf8) {
    return Recode(utf8, CP_UTF8, kCp936);
}

std::string Utf8FromCp936(const std::string& cp936) {
    return Recode(cp936, kCp936, CP_UTF8);
}

}  // namespace container
