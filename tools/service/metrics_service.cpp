/*
 * Wires the histogram, collector, history and sampler together. A scrape runs from the collector
 * through MetricFamilies to RenderMetrics on the calling thread, apart from the sampler.
 */
#include "tools/service/metrics_service.h"

#include <chrono>
#include <utility>

#include "tools/service/metrics_families.h"

namespace qvdemo {

// Completed stores the address of m_roundTrips, and the sampler takes the collector and the
// history, so the members' declaration order matters.
CServiceMetrics::CServiceMetrics(SMetricsSources sources)
    : m_collector(Completed(std::move(sources), m_roundTrips)), m_sampler(m_collector, m_history) {}

CServiceMetrics::~CServiceMetrics() {
    // Stops sampling while the collector and history still exist.
    Stop();
}

SMetricsSources CServiceMetrics::Completed(SMetricsSources sources, const CRttHistogram& roundTrips) {
    sources.roundTrips = &roundTrips;
    sources.startTimeSeconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return sources;
}

void CServiceMetrics::Start() {
    m_sampler.Start();
}

void CServiceMetrics::Stop() {
    m_sampler.Stop();
}

SMetricsBody CServiceMetrics::Metrics(std::string_view accept) {
    return RenderMetrics(MetricFamilies(m_collector.Collect()), accept);
}

}  // namespace qvdemo
