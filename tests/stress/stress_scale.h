// Volumes of the stress suite: every count is multiplied by the environment
// variable QV_STRESS_SCALE (default 1), so sanitizer and valgrind runs use
// the same tests with less traffic.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace qvtest {

inline double StressScale() {
    const char* text = std::getenv("QV_STRESS_SCALE");
    const double scale = text != nullptr ? std::atof(text) : 1.0;
    return scale > 0 ? scale : 1.0;
}

// `count` scaled, never below `floor`.
inline int64_t Scaled(int64_t count, int64_t floor = 1) {
    const auto scaled = static_cast<int64_t>(static_cast<double>(count) * StressScale());
    return scaled > floor ? scaled : floor;
}

}  // namespace qvtest
