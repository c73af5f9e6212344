// The code page conversions with iconv, which glibc carries for both pages.
#include <iconv.h>

#include <stdexcept>

#include "container/code_page.h"

namespace container {

namespace {

std::string Recode(const std::string& text, const char* from, const char* to) {
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv has no conversion from ") + from + " to " + to);
    }
    std::string input = text;
    // Neither way more than doubles the length: two bytes of code page 936
    // become at most three of UTF-8.
    std::string output(input.size() * 2 + 4, '\0');
    char* in = input.data();
    char* out = output.data();
    size_t inLeft = input.size();
    size_t outLeft = output.size();
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1)) {
        throw std::runtime_error(std::string("cannot convert from ") + from + " to " + to + ": " + text);
    }
    output.resize(output.size() - outLeft);
    return output;
}

}  // namespace

std::string Cp936FromUtf8(const std::string& utf8) {
    return Recode(utf8, "UTF-8", "GBK");
}

std::string Utf8FromCp936(const std::string& cp936) {
    return Recode(cp936, "GBK", "UTF-8");
}

}  // namespace container
