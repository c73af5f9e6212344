// QV_FUZZ_CHECK: an invariant of a fuzz target. A broken one prints what
// failed and aborts, which libFuzzer reports as a crash (saving the input)
// and the corpus replay as a failed test.
#pragma once

#include <string>

namespace qvfuzz {

[[noreturn]] void FailCheck(const char* condition, const std::string& detail, const char* file, int line) noexcept;

}  // namespace qvfuzz

#define QV_FUZZ_CHECK(condition, detail)                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            ::qvfuzz::FailCheck(#condition, (detail), __FILE__, __LINE__); \
        }                                                                  \
    } while (false)
