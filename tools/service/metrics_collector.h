// CMetricsCollector: reads the running host's state for the metrics and the
// history. The channel's tables come from its management functions, called
// by name the moment they are needed, as a container's console calls them
// ("GetMsgsInQ", "GetBizsInfo", "GetSendIDInfo", "GetConfig",
// "GetTransferInfo"; it asks for no other); the router's counters, the
// ledger's live messages and the round-trip histogram come from the sources
// the host hands in.
//
// Owns the counters' totals. The sources must outlive it. Collect and
// ReadExchanges may be called from any thread: one lock orders the readings,
// so a total never goes down whichever scrapes overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/mgr_response.h"
#include "tools/service/metrics_snapshot.h"
#include "tools/service/metrics_totals.h"
#include "tools/service/rtt_histogram.h"

namespace qvdemo {

struct SMetricsSources {
    // Calls the management function of this name now: its answer, or none
    // when it failed or the channel has no such function.
    std::function<std::optional<container::CMgrResponse>(const std::string& name)> readTable;
    // The router's counters by report name; none when not set.
    std::function<std::vector<std::pair<std::string, int64_t>>()> routerCounts;
    // Messages the container's ledger holds alive; 0 when not set.
    std::function<int64_t()> liveMessages;
    const CRttHistogram* roundTrips = nullptr;  // empty histogram when null
    double startTimeSeconds = 0;                // Unix time the host started
};

// The exchanges answered so far and the round trips, for the history.
struct SExchangeReading {
    uint64_t exchangesAnswered = 0;
    CRttHistogram::SSnapshot roundTrips;
};

class CMetricsCollector {
public:
    explicit CMetricsCollector(SMetricsSources sources);

    SMetricsSnapshot Collect();
    // Only "GetTransferInfo" and the histogram: cheap enough every second.
    SExchangeReading ReadExchanges();

private:
    // The transfer counters' totals; the lock is held.
    std::vector<STransferTotal> ReadTransfers();

    const SMetricsSources m_sources;
    std::mutex m_lock;
    CMetricsTotals m_totals;
};

}  // namespace qvdemo
