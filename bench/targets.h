// The targets the channel is held to: each one figure of the run, or the
// ratio of one figure to another (to the largest of several, for "the best
// of the peers"), against a goal. Both sides of a ratio come from the same
// run, so a slow phase of the machine touches them alike.
#pragma once

#include <string>
#include <vector>

#include "bench/run_plan.h"

namespace bench {

struct FigureRef {
    std::string caseName;
    std::string contender;
    std::string metric;
};

enum class Goal { kAtLeast, kAtMost, kWithin };

struct Target {
    std::string text;
    FigureRef figure;
    // The ratio's denominator: the largest of these figures, each of which
    // must have been measured. Empty for a figure judged by itself.
    std::vector<FigureRef> against;
    Goal goal;
    double bound;
};

// Every target, with the case names of the shapes this machine runs.
std::vector<Target> Targets(const RunSettings& settings);

}  // namespace bench
