// CServiceMetrics: the service mode's metrics and history in one place: the
// round-trip histogram the workload records into, the collector that reads
// the host, the per-second history and its sampler thread. The endpoint's
// routes call Metrics and HistoryJson; the host starts and stops it around
// the time the channel runs.
//
// Owns all four. The sources must outlive it. Start and Stop on the host's
// main thread; RoundTrips().Record on the sender threads; Metrics and
// HistoryJson on any thread, any number at once.
#pragma once

#include <string>
#include <string_view>

#include "tools/service/history_ring.h"
#include "tools/service/history_sampler.h"
#include "tools/service/metrics_collector.h"
#include "tools/service/metrics_exposition.h"
#include "tools/service/rtt_histogram.h"

namespace qvdemo {

class CServiceMetrics {
public:
    // `sources` without its histogram and start time: those are this
    // object's (the start time is when it was made).
    explicit CServiceMetrics(SMetricsSources sources);
    ~CServiceMetrics();
    CServiceMetrics(const CServiceMetrics&) = delete;
    CServiceMetrics& operator=(const CServiceMetrics&) = delete;

    CRttHistogram& RoundTrips() noexcept { return m_roundTrips; }

    // Samples the history once a second until Stop.
    void Start();
    void Stop();

    // The metrics in the format the Accept header asks for.
    SMetricsBody Metrics(std::string_view accept);
    std::string HistoryJson() const { return m_history.Json(); }

private:
    static SMetricsSources Completed(SMetricsSources sources, const CRttHistogram& roundTrips);

    CRttHistogram m_roundTrips;
    CMetricsCollector m_collector;
    CHistoryRing m_history;
    CHistorySampler m_sampler;
};

}  // namespace qvdemo
