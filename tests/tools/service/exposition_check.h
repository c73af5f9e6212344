// Test helpers for metrics bodies: the series of a body in either format,
// the repeats among them, the counters that went down between two bodies,
// and promtool's verdict on a body in either format.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

struct Exposition {
    // Every sample line: the series (name and labels as written) and its value.
    std::vector<std::pair<std::string, double>> samples;
    // The TYPE lines: family name to type.
    std::map<std::string, std::string> types;
};

Exposition ParseExposition(const std::string& body);
// Series that appear more than once.
std::vector<std::string> RepeatedSeries(const Exposition& exposition);
// Counter series (…_total, and a histogram's _bucket, _sum and _count) whose
// value in `later` is below that in `earlier`, or missing from it.
std::vector<std::string> CountersThatWentDown(const Exposition& earlier, const Exposition& later);

// promtool found on the PATH; otherwise the reason to skip, naming the package.
std::optional<std::string> PromtoolMissing();
// Runs `promtool check metrics` on the body: its exit code and what it said.
struct PromtoolVerdict {
    int exitCode;
    std::string output;
};
PromtoolVerdict PromtoolCheck(const std::string& body);
// Reads an OpenMetrics body with Prometheus's own OpenMetrics parser, the
// one behind `promtool tsdb create-blocks-from openmetrics` (which wants a
// timestamp on every sample, so one is added): `promtool check metrics`
// reads the text format only, where a counter's family is named with
// "_total", so it cannot judge an OpenMetrics body.
PromtoolVerdict PromtoolParseOpenMetrics(const std::string& body);

}  // namespace qvtest
