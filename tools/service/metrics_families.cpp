/*
 * Turns a metrics snapshot into the metric families that the exposition renderers write.
 * MetricFamilies sets the order and has a helper build each group, which is appended to one shared
 * vector. Counter families are named without "_total" and their samples carry it as the suffix;
 * the histogram's samples carry "_bucket", "_sum" and "_count" in the same way. Sample values are
 * doubles, so integer totals are exact up to 2^53.
 */
#include "tools/service/metrics_families.h"

#include <string>

#include "tools/service/metrics_number.h"

namespace qvdemo {

namespace {

constexpr double kNsPerSecond = 1e9;

// The channel's counter columns as the stage and outcome they count.
struct STransferMeaning {
    const char* counter;
    const char* stage;
    const char* outcome;
};
// The first column must match the counter names the collector puts in its transfer totals. A total
// whose name is not listed here gives no sample.
constexpr STransferMeaning kTransferMeanings[] = {{"enter", "request", "entered"},
                                                  {"can_transfer", "request", "transferred"},
                                                  {"cant_transfer", "request", "not_transferred"},
                                                  {"ans_enter", "answer", "entered"},
                                                  {"ans_can_transfer", "answer", "transferred"},
                                                  {"ans_cant_transfer", "answer", "not_transferred"}};

// The parameters put `help` before `unit` so that the unit can be left out, while the initialiser
// follows the struct's order, unit before help. Both are strings, so swapping them would still
// compile.
SMetricFamily Family(std::string name, EMetricType type, std::string help, std::string unit = "") {
    return {std::move(name), type, std::move(unit), std::move(help), {}};
}

// A gauge with one sample that has no labels and an empty suffix, so the sample bears the family's
// own name. When a unit is given, the name has to end in it, as OpenMetrics requires:
// qv_resident_memory_bytes with "bytes".
SMetricFamily Single(std::string name, std::string help, double value, std::string unit = "") {
    SMetricFamily family = Family(std::move(name), EMetricType::kGauge, std::move(help), std::move(unit));
    family.samples.push_back({"", {}, value});
    return family;
}

void AddTransfers(const SMetricsSnapshot& snapshot, std::vector<SMetricFamily>& families) {
    SMetricFamily transfers =
        Family("qv_transfers", EMetricType::kCounter,
               "Requests entering the channel's send operations and answers entering its delivery, and whether "
               "each was transferred (to the router, to its sender) or not");
    for (const STransferTotal& total : snapshot.transfers) {
        for (const STransferMeaning& meaning : kTransferMeanings) {
            if (total.counter == meaning.counter) {
                // A sync total of "cant_transfer" becomes qv_transfers_total with kind "sync",
                // stage "request" and outcome "not_transferred".
                transfers.samples.push_back(
                    {"_total",
                     {{"kind", total.kind}, {"stage", meaning.stage}, {"outcome", meaning.outcome}},
                     static_cast<double>(total.total)});
            }
        }
    }
    // Pushed even when no total matched, so the family is still announced, without samples.
    families.push_back(std::move(transfers));
}

// Fills three families in one pass over the queues and pushes them after the loop. The formats
// want a family's samples together under one header; pushing inside the loop would repeat the
// headers for each queue.
void AddQueues(const SMetricsSnapshot& snapshot, std::vector<SMetricFamily>& families) {
    SMetricFamily depth = Family("qv_queue_depth", EMetricType::kGauge, "Messages waiting in a worker queue");
    SMetricFamily maxDepth =
        Family("qv_queue_max_depth", EMetricType::kGauge, "The highest number of messages a worker queue held");
    SMetricFamily handled =
        Family("qv_queue_messages_handled", EMetricType::kCounter, "Messages a worker took from its queue");
    for (size_t i = 0; i < snapshot.queues.size(); ++i) {
        // The label is the position in the snapshot, which is also the table row the collector
        // used in its "queue/" key, so label and total belong to the same queue.
        const SMetricLabels labels = {{"queue", std::to_string(i)}};
        const SQueueMetrics& queue = snapshot.queues[i];
        depth.samples.push_back({"", labels, static_cast<double>(queue.depth)});
        maxDepth.samples.push_back({"", labels, static_cast<double>(queue.maxDepth)});
        handled.samples.push_back({"_total", labels, static_cast<double>(queue.handledTotal)});
    }
    families.push_back(std::move(depth));
    families.push_back(std::move(maxDepth));
    families.push_back(std::move(handled));
}

void AddPools(const SMetricsSnapshot& snapshot, std::vector<SMetricFamily>& families) {
    SMetricFamily inUse = Family("qv_send_ids_in_use", EMetricType::kGauge, "Send IDs of a pool handed out");
    SMetricFamily free = Family("qv_send_ids_free", EMetricType::kGauge, "Send IDs of a pool free to hand out");
    for (const SPoolMetrics& pool : snapshot.pools) {
        const SMetricLabels labels = {{"pool", pool.pool}};
        // The table gives no count in use, so it is derived: a capacity of 100 with 30 free gives
        // 70.
        inUse.samples.push_back({"", labels, static_cast<double>(pool.capacity - pool.free)});
        free.samples.push_back({"", labels, static_cast<double>(pool.free)});
    }
    families.push_back(std::move(inUse));
    families.push_back(std::move(free));
}

void AddTrace(const SMetricsSnapshot& snapshot, std::vector<SMetricFamily>& families) {
    SMetricFamily trace =
        Family("qv_trace_enabled", EMetricType::kGauge, "Whether the channel traces messages in this direction");
    // Both directions get a sample whatever their state, so tracing that is off shows as 0 and not
    // as a missing series.
    trace.samples.push_back({"", {{"direction", "in"}}, snapshot.traceIn ? 1.0 : 0.0});
    trace.samples.push_back({"", {{"direction", "out"}}, snapshot.traceOut ? 1.0 : 0.0});
    families.push_back(std::move(trace));
}

void AddRouter(const SMetricsSnapshot& snapshot, std::vector<SMetricFamily>& families) {
    for (const auto& [name, total] : snapshot.routerTotals) {
        // The counter's name becomes part of the metric name unchanged, so it may hold only
        // characters allowed there, and it must be unique or two families would share a name.
        // Without router totals no family is added.
        SMetricFamily family =
            Family("qv_router_" + name, EMetricType::kCounter, "The router's count of " + name + " events");
        family.samples.push_back({"_total", {}, static_cast<double>(total)});
        families.push_back(std::move(family));
    }
}

// The snapshot counts each bucket by itself, while both formats want cumulative counts. Buckets of
// 2, 3 and 1 give 2, 5 and 6; if the second bound is not exposed, 2 and 6 are written.
void AddRoundTrips(const SMetricsSnapshot& snapshot, std::vector<SMetricFamily>& families) {
    SMetricFamily histogram =
        Family("qv_sync_round_trip_seconds", EMetricType::kHistogram,
               "Round-trip times of the workload's synchronous sends that were answered", "seconds");
    const CRttHistogram::SSnapshot& rtt = snapshot.roundTrips;
    const auto& bounds = CRttHistogram::BoundsNs();
    uint64_t cumulative = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
        // Added before the test for exposure, so that the observations of a hidden bound are
        // counted in the next exposed one. The index is shared, so `buckets` needs an entry for
        // each bound.
        cumulative += rtt.buckets[i];
        if (CRttHistogram::IsExposedBound(i)) {
            // Bounds are kept in nanoseconds and written in seconds: 1000000 becomes 0.001, as the
            // family's unit says.
            histogram.samples.push_back({"_bucket",
                                         {{"le", FormatBound(static_cast<double>(bounds[i]) / kNsPerSecond)}},
                                         static_cast<double>(cumulative)});
        }
    }
    // Takes the overall count and not `cumulative`, which stops at the last finite bound and would
    // miss slower round trips. It also has to equal "_count" below.
    histogram.samples.push_back({"_bucket", {{"le", "+Inf"}}, static_cast<double>(rtt.count)});
    histogram.samples.push_back({"_sum", {}, static_cast<double>(rtt.sumNs) / kNsPerSecond});
    histogram.samples.push_back({"_count", {}, static_cast<double>(rtt.count)});
    families.push_back(std::move(histogram));
}

}  // namespace

std::vector<SMetricFamily> MetricFamilies(const SMetricsSnapshot& snapshot) {
    std::vector<SMetricFamily> families;
    AddTransfers(snapshot, families);
    AddQueues(snapshot, families);
    AddPools(snapshot, families);
    families.push_back(Single("qv_plugins_registered", "Business plug-ins registered with the channel",
                              static_cast<double>(snapshot.plugins)));
    families.push_back(Single("qv_workers", "The channel's worker threads", static_cast<double>(snapshot.workers)));
    AddTrace(snapshot, families);
    AddRouter(snapshot, families);
    families.push_back(Single("qv_ledger_live_messages", "Messages the container made that are not yet released",
                              static_cast<double>(snapshot.liveMessages)));
    // Without a reading the family is left out, since a 0 would look like a measured value.
    if (snapshot.residentBytes) {
        families.push_back(Single("qv_resident_memory_bytes", "The host process's resident memory",
                                  static_cast<double>(*snapshot.residentBytes), "bytes"));
    }
    families.push_back(Single("qv_start_time_seconds", "When the host process started, in Unix time",
                              snapshot.startTimeSeconds, "seconds"));
    AddRoundTrips(snapshot, families);
    return families;
}

}  // namespace qvdemo
