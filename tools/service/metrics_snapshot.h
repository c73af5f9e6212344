// SMetricsSnapshot: what one scrape found out about the running host, with
// every counter already a total that never goes down (CMetricsTotals). The
// collector fills it; MetricFamilies names and labels it for exposition.
//
// Plain values, made on the thread that scrapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/service/rtt_histogram.h"

namespace qvdemo {

// One worker queue, by its index.
struct SQueueMetrics {
    int64_t depth = 0;
    int64_t maxDepth = 0;  // the highest depth it ever had
    uint64_t handledTotal = 0;
};

// One send-ID pool: "sync" or "async".
struct SPoolMetrics {
    std::string pool;
    int64_t capacity = 0;
    int64_t free = 0;
};

// One of the channel's twelve transfer counters: kind "sync" or "async",
// the counter by its column name ("enter", "ans_can_transfer", …).
struct STransferTotal {
    std::string kind;
    std::string counter;
    uint64_t total = 0;
};

struct SMetricsSnapshot {
    std::vector<SQueueMetrics> queues;
    std::vector<SPoolMetrics> pools;
    int64_t plugins = 0;
    int64_t workers = 0;
    bool traceIn = false;
    bool traceOut = false;
    std::vector<STransferTotal> transfers;
    // The router's counters by report name, in its order.
    std::vector<std::pair<std::string, uint64_t>> routerTotals;
    int64_t liveMessages = 0;
    std::optional<int64_t> residentBytes;  // none where it cannot be read
    double startTimeSeconds = 0;           // Unix time
    CRttHistogram::SSnapshot roundTrips;
};

// Answers handed over of both kinds: exchanges that ended with their answer.
uint64_t ExchangesAnswered(const std::vector<STransferTotal>& transfers) noexcept;

}  // namespace qvdemo
