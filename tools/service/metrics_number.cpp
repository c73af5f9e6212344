/*
 * Turns doubles into text for the two kinds of number in an exposition, both through std::to_chars
 * where digits follow a point, so the process's locale never changes the separator.
 */
#include "tools/service/metrics_number.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace qvdemo {

namespace {

// Whole numbers up to 2^53 are exact in a double.
constexpr double kExactWholeLimit = 9007199254740992.0;
constexpr size_t kDigitsRoom = 64;

std::string Chars(double value, std::chars_format format) {
    std::array<char, kDigitsRoom> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value, format);
    return {digits.data(), result.ptr};
}

}  // namespace

std::string FormatSampleValue(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // The magnitude is tested before the cast, because converting a double outside int64_t's range
    // is undefined. 3.0 becomes "3", while 0.25 goes on to Chars.
    if (std::trunc(value) == value && std::fabs(value) < kExactWholeLimit) {
        return std::to_string(static_cast<int64_t>(value));
    }
    return Chars(value, std::chars_format::general);
}

std::string FormatBound(double seconds) {
    return Chars(seconds, std::chars_format::fixed);
}

}  // namespace qvdemo
