// SMetricFamily: one metric as both exposition formats write it: its name
// (a counter's without "_total"), type, unit, help and samples. The two
// formats differ only in how they write a family, never in what it holds.
//
// Plain values.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qvdemo {

enum class EMetricType { kGauge, kCounter, kHistogram };

using SMetricLabels = std::vector<std::pair<std::string, std::string>>;

struct SMetricSample {
    std::string suffix;  // "" for a gauge, "_total", "_bucket", "_sum", "_count"
    SMetricLabels labels;
    double value = 0;
};

struct SMetricFamily {
    std::string name;
    EMetricType type = EMetricType::kGauge;
    std::string unit;  // the name's last word when it names a unit, else ""
    std::string help;
    std::vector<SMetricSample> samples;
};

}  // namespace qvdemo
