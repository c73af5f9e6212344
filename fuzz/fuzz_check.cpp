/*
 * Prints the broken condition, its place and its detail to stderr, then aborts, so no caller
 * continues afterwards.
 */
#include "fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace qvfuzz {

void FailCheck(const char* condition, const std::string& detail, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: fuzz invariant broken: %s\n  %s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace qvfuzz
