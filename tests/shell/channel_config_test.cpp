/*
 * Runs ParseDecimal over a table of texts and compares each result, covering leading blanks,
 * signs, trailing letters, null and both ends of the int32_t range.
 */
#include "shell/channel_config.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ParseDecimal, SkipsBlanksTakesOneSignStopsAtTheFirstNonDigitAndSaturates) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // The minimum is written as -2147483647 - 1 because 2147483648 alone does not fit a 32-bit
    // int.
    const Case cases[] = {
        {"42", 42},
        {"  \t\n 17", 17},
        {"+8", 8},
        {"-12", -12},
        {"4x", 4},
        {"x4", 0},
        {"", 0},
        {"-", 0},
        {" - 3", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"-99999999999999999999999", -2147483647 - 1},
        {"007", 7},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDecimal(c.text), c.value) << (c.text != nullptr ? c.text : "(null)");
    }
}

}  // namespace
}  // namespace qv
