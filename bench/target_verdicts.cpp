/*
 * Prints one line per target: its text, the measured figure or ratio, the goal and the verdict.
 * Measured looks up medians among the results and divides where the target is set against other
 * figures; GoalText and Verdict then put the same bound into words. An empty optional travels from
 * a missing result up to PrintTargets, which prints "-" and "not measured" for it.
 */
#include "bench/target_verdicts.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "bench/figure_text.h"
#include "bench/targets.h"

namespace bench {

namespace {

constexpr int kTargetWidth = 58;
constexpr double kPercent = 100.0;

std::optional<double> Median(const std::vector<Result>& results, const FigureRef& ref) {
    const Result* found = FindResult(results, ref.caseName, ref.contender, ref.metric);
    return found != nullptr ? std::optional<double>(found->median) : std::nullopt;
}

// The figure, or its ratio to the largest of the figures it is set against;
// empty when one of them was not measured or the denominator is 0.
std::optional<double> Measured(const std::vector<Result>& results, const Target& target) {
    const std::optional<double> value = Median(results, target.figure);
    if (!value || target.against.empty()) {
        return value;
    }
    // A figure of 10 against 4 and 5 gives 10 / 5 = 2. One missing peer empties the whole ratio,
    // since the largest would then be unknown.
    double base = 0.0;
    for (const FigureRef& ref : target.against) {
        const std::optional<double> other = Median(results, ref);
        if (!other) {
            return std::nullopt;
        }
        base = std::max(base, *other);
    }
    return base != 0.0 ? std::optional<double>(*value / base) : std::nullopt;
}

std::string GoalText(const Target& target) {
    // The "x" tells a ratio's bound from a plain figure's.
    const std::string bound = FigureText(target.bound) + (target.against.empty() ? "" : "x");
    switch (target.goal) {
        case Goal::kAtLeast:
            return ">= " + bound;
        case Goal::kAtMost:
            return "<= " + bound;
        case Goal::kWithin:
            return "1 +- " + FigureText(target.bound);
    }
    return "";
}

// "met", or how far the value falls short of the goal.
std::string Verdict(const Target& target, double value) {
    char text[48];
    switch (target.goal) {
        case Goal::kAtLeast:
            if (value >= target.bound) {
                return "met";
            }
            // A value of 2.4 against a bound of 3.0 gives 1 - 0.8, "short by 20%".
            std::snprintf(text, sizeof text, "short by %.0f%%", (1.0 - value / target.bound) * kPercent);
            return text;
        case Goal::kAtMost:
            if (value <= target.bound) {
                return "met";
            }
            // No percentage can be formed over a bound of 0.
            if (target.bound == 0.0) {
                return "not met";
            }
            std::snprintf(text, sizeof text, "over by %.0f%%", (value / target.bound - 1.0) * kPercent);
            return text;
        case Goal::kWithin:
            if (std::fabs(value - 1.0) <= target.bound) {
                return "met";
            }
            // The distance from 1 counts in both directions: 0.85 and 1.15 each read "off by 15%".
            std::snprintf(text, sizeof text, "off by %.0f%%", std::fabs(value - 1.0) * kPercent);
            return text;
    }
    return "";
}

}  // namespace

void PrintTargets(std::FILE* out, const std::vector<Result>& results, const RunSettings& settings) {
    std::fprintf(out, "\n%-*s %10s %10s  %s\n", kTargetWidth, "target", "measured", "goal", "verdict");
    for (const Target& target : Targets(settings)) {
        const std::optional<double> measured = Measured(results, target);
        // The temporary strings behind c_str() live until the fprintf call has finished.
        std::fprintf(out, "%-*s %10s %10s  %s\n", kTargetWidth, target.text.c_str(),
                     measured ? FigureText(*measured).c_str() : "-", GoalText(target).c_str(),
                     measured ? Verdict(target, *measured).c_str() : "not measured");
    }
}

}  // namespace bench
