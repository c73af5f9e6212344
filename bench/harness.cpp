/*
 * Runs the contenders case by case and turns their raw figures into results. What a run answers is
 * filed under the metric's name, in one list of series per contender. Once a case's last
 * repetition is over, each series is reduced to its median, lowest and highest value. Lookups
 * afterwards match case, contender and metric name together.
 */
#include "bench/harness.h"

#include <algorithm>

namespace bench {

namespace {

// Every repetition's value of one metric of one contender.
struct Series {
    std::string metric;
    std::vector<double> values;
};

// Sorts its own copy, so the caller's series keeps its order. Needs at least one value, which
// holds because Collect opens a series only to put a value in it. The values 3, 1, 10, 2 sort to
// 1, 2, 3, 10 and give (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

void Collect(std::vector<Series>& series, const Figures& figures) {
    for (const Figure& figure : figures) {
        auto found = std::find_if(series.begin(), series.end(),
                                  [&](const Series& known) { return known.metric == figure.metric; });
        if (found == series.end()) {
            series.push_back({figure.metric, {}});
            // push_back may move the whole vector and leave the old iterator dangling, so it is
            // taken anew.
            found = series.end() - 1;
        }
        found->values.push_back(figure.value);
    }
}

}  // namespace

std::vector<Result> RunCases(const std::vector<Case>& cases, int repetitions, const Progress& progress) {
    std::vector<Result> results;
    for (const Case& benchCase : cases) {
        std::vector<std::vector<Series>> perContender(benchCase.contenders.size());
        for (int repetition = 1; repetition <= repetitions; ++repetition) {
            for (std::size_t c = 0; c < benchCase.contenders.size(); ++c) {
                const Contender& contender = benchCase.contenders[c];
                if (!contender.run) {
                    continue;
                }
                if (progress) {
                    progress(benchCase, contender, repetition, repetitions);
                }
                // A run that answers no figures adds no value, so that repetition doesn't count in
                // the median.
                Collect(perContender[c], contender.run());
            }
        }
        for (std::size_t c = 0; c < benchCase.contenders.size(); ++c) {
            if (!benchCase.contenders[c].run) {
                results.push_back({benchCase.name, benchCase.contenders[c].name, kNotBuilt, 0.0, 0.0, 0.0});
                continue;
            }
            for (const Series& series : perContender[c]) {
                const auto [low, high] = std::minmax_element(series.values.begin(), series.values.end());
                results.push_back(
                    {benchCase.name, benchCase.contenders[c].name, series.metric, Median(series.values), *low, *high});
            }
        }
    }
    return results;
}

// The pointer leads into `results` and holds only as long as that vector is neither changed nor
// destroyed.
const Result* FindResult(const std::vector<Result>& results, const std::string& caseName, const std::string& contender,
                         const std::string& metric) {
    for (const Result& result : results) {
        if (result.caseName == caseName && result.contender == contender && result.metric == metric) {
            return &result;
        }
    }
    return nullptr;
}

}  // namespace bench
