// The measuring harness: a case is a set of contenders measured in the same
// shape; each contender's run is one repetition and answers its figures.
// RunCases interleaves the contenders (repetition 1 of each, then 2 of each,
// and so on), so a slow phase of the machine touches all of them alike, and
// sums every metric up as the median of the repetitions with min and max.
//
// Runs on the calling thread; a contender starts and joins its own threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

// One figure of one repetition; the metric's name carries its unit.
struct Figure {
    std::string metric;
    double value;
};
using Figures = std::vector<Figure>;

// A contender without `run` was not built into this benchmark (a library it
// needs was missing): it is never run, and its one result says so.
struct Contender {
    std::string name;
    std::function<Figures()> run;
};

struct Case {
    std::string name;
    std::vector<Contender> contenders;
};

struct Result {
    std::string caseName;
    std::string contender;
    std::string metric;  // kNotBuilt for a contender that was not built
    double median;
    double min;
    double max;
};

inline const std::string kNotBuilt = "not built";

// Told before each repetition of each contender: case, contender, repetition
// (from 1) and the number of repetitions.
using Progress = std::function<void(const Case&, const Contender&, int repetition, int repetitions)>;

// Results in case order, then contender order, then the order in which the
// contender first reported each metric; one kNotBuilt result (figures 0)
// for each contender that was not built.
std::vector<Result> RunCases(const std::vector<Case>& cases, int repetitions, const Progress& progress);

// The median of the result named so; null when it is not there.
const Result* FindResult(const std::vector<Result>& results, const std::string& caseName, const std::string& contender,
                         const std::string& metric);

}  // namespace bench
