// The two exposition formats of the metrics endpoint and the choice between
// them: Prometheus text format 0.0.4 by default, OpenMetrics 1.0 when the
// client's Accept header asks for it (the two cannot share a body: they name
// counters' families differently and OpenMetrics ends with "# EOF"). Pure;
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/service/metrics_family.h"

namespace qvdemo {

enum class EMetricsFormat { kPrometheusText, kOpenMetrics };

inline constexpr char kPrometheusTextType[] = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr char kOpenMetricsType[] = "application/openmetrics-text; version=1.0.0; charset=utf-8";

struct SMetricsBody {
    std::string body;
    std::string contentType;
};

// OpenMetrics when Accept names it (version 1.0.0 or none) with a weight
// above 0 and at least that of any range matching text/plain; otherwise the
// text format, also for an empty or unreadable header.
EMetricsFormat NegotiateMetricsFormat(std::string_view accept);

std::string RenderPrometheusText(const std::vector<SMetricFamily>& families);
std::string RenderOpenMetrics(const std::vector<SMetricFamily>& families);

// The body and its Content-Type for a request with this Accept header.
SMetricsBody RenderMetrics(const std::vector<SMetricFamily>& families, std::string_view accept);

}  // namespace qvdemo
