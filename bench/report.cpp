/*
 * Prints results in the order they come, as padded columns or as CSV lines. Both forms test the
 * metric against kNotBuilt first, because such a result has no figures to show and gets
 * placeholders instead.
 */
#include "bench/report.h"

#include <string>

#include "bench/figure_text.h"

namespace bench {

namespace {

constexpr int kCaseWidth = 18;
constexpr int kContenderWidth = 28;
constexpr int kMetricWidth = 30;

}  // namespace

void PrintTable(std::FILE* out, const std::vector<Result>& results) {
    // Each `*` takes its width from the argument before the text. The widths are minimums: a
    // longer name is not cut but pushes the rest of its row to the right.
    const auto row = [out](const std::string& caseName, const std::string& contender, const std::string& metric,
                           const std::string& median, const std::string& min, const std::string& max) {
        std::fprintf(out, "%-*s %-*s %-*s %10s %10s %10s\n", kCaseWidth, caseName.c_str(), kContenderWidth,
                     contender.c_str(), kMetricWidth, metric.c_str(), median.c_str(), min.c_str(), max.c_str());
    };
    row("case", "contender", "metric", "median", "min", "max");
    std::string previousCase;
    for (const Result& result : results) {
        // A blank line separates the cases, which relies on the results of one case standing next
        // to each other. The empty name marks the first row.
        if (!previousCase.empty() && result.caseName != previousCase) {
            std::fprintf(out, "\n");
        }
        previousCase = result.caseName;
        if (result.metric == kNotBuilt) {
            row(result.caseName, result.contender, kNotBuilt, "-", "-", "-");
        } else {
            row(result.caseName, result.contender, result.metric, FigureText(result.median), FigureText(result.min),
                FigureText(result.max));
        }
    }
}

void PrintCsv(std::FILE* out, const std::vector<Result>& results) {
    std::fprintf(out, "case,contender,metric,median,min,max\n");
    for (const Result& result : results) {
        if (result.metric == kNotBuilt) {
            // The three empty fields keep the line at six columns.
            std::fprintf(out, "%s,%s,%s,,,\n", result.caseName.c_str(), result.contender.c_str(), kNotBuilt.c_str());
            continue;
        }
        // Six significant digits are kept, so 1234567 is written as 1.23457e+06.
        std::fprintf(out, "%s,%s,%s,%.6g,%.6g,%.6g\n", result.caseName.c_str(), result.contender.c_str(),
                     result.metric.c_str(), result.median, result.min, result.max);
    }
}

}  // namespace bench
