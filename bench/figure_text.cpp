#include "bench/figure_text.h"

#include <cmath>
#include <cstdio>

namespace bench {

namespace {
constexpr double kMega = 1e6;
constexpr double kKilo = 1e3;
// Below this a figure keeps its digits instead of a "k".
constexpr double kSmallestKilo = 10 * kKilo;
}  // namespace

std::string FigureText(double value) {
    char text[32];
    if (std::fabs(value) >= kMega) {
        std::snprintf(text, sizeof text, "%.3g M", value / kMega);
    } else if (std::fabs(value) >= kSmallestKilo) {
        std::snprintf(text, sizeof text, "%.3g k", value / kKilo);
    } else {
        std::snprintf(text, sizeof text, "%.3g", value);
    }
    return text;
}

}  // namespace bench
