// The exposition: which format an Accept header gets, how each format
// writes a family, and the families of a real channel's snapshot.
#include "tools/service/metrics_exposition.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/service/metrics_families.h"
#include "tools/service/metrics_number.h"

namespace qvdemo {
namespace {

struct AcceptCase {
    const char* accept;
    EMetricsFormat format;
};

// OpenMetrics is answered only if the header names it with a usable version and q, and not at a
// lower q than plain text. In the long header below, version 1.0.0 has no q and so counts as 1,
// which beats the 0.5 of text/plain. Wildcards, a bad q, an unknown version and plain rubbish fall
// back to text.
TEST(MetricsExposition, TheAcceptHeaderChoosesTheFormat) {
    constexpr auto kText = EMetricsFormat::kPrometheusText;
    constexpr auto kOpen = EMetricsFormat::kOpenMetrics;
    const AcceptCase cases[] = {
        {"", kText},
        {"*/*", kText},
        {"text/plain", kText},
        {"text/plain;version=0.0.4", kText},
        {"application/openmetrics-text", kOpen},
        {"Application/OpenMetrics-Text; Version=1.0.0", kOpen},
        {"application/openmetrics-text;version=2.0.0", kText},
        {"application/openmetrics-text;q=0", kText},
        {"application/openmetrics-text;q=0.5,text/plain", kText},
        {"text/plain;q=0.5, application/openmetrics-text", kOpen},
        {"application/openmetrics-text;q=bogus", kText},
        // What a Prometheus server sends.
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
         "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         kOpen},
        {",,;;==", kText},
    };
    for (const AcceptCase& c : cases) {
        EXPECT_EQ(NegotiateMetricsFormat(c.accept), c.format) << '"' << c.accept << '"';
    }
    // An empty snapshot is enough here, since the content type follows from the header alone. The
    // answer names its version even though the request gave none.
    EXPECT_EQ(RenderMetrics({}, "text/plain").contentType, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(RenderMetrics({}, "application/openmetrics-text").contentType,
              "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

// One family for each type, written as name, type, unit, help and samples. The counter's name
// lacks "_total", which sits in the sample's suffix, because the two formats differ in whether the
// family line shows it. Its help and label hold a quote, a backslash and a newline to exercise the
// escaping. The bucket values are already cumulative, so the renderers only have to write them.
std::vector<SMetricFamily> SmallFamilies() {
    return {{"qv_things",
             EMetricType::kCounter,
             "",
             "Things \"seen\"\\done\nhere",
             {{"_total", {{"kind", "a\"b\\c\nd"}}, 3}}},
            {"qv_size_bytes", EMetricType::kGauge, "bytes", "Size", {{"", {}, 2.5}}},
            {"qv_wait_seconds",
             EMetricType::kHistogram,
             "seconds",
             "Waits",
             {{"_bucket", {{"le", "0.5"}}, 1},
              {"_bucket", {{"le", "10"}}, 1},
              {"_bucket", {{"le", "+Inf"}}, 2},
              {"_sum", {}, 1.25},
              {"_count", {}, 2}}}};
}

// HELP and TYPE carry the "_total" of the samples. In the help text the backslash and the newline
// are escaped but quotes stay as they are, whereas a label value has all three escaped. Units are
// not written.
TEST(MetricsExposition, TextFormatNamesCountersByTheirSamples) {
    EXPECT_EQ(RenderPrometheusText(SmallFamilies()),
              "# HELP qv_things_total Things \"seen\"\\\\done\\nhere\n"
              "# TYPE qv_things_total counter\n"
              "qv_things_total{kind=\"a\\\"b\\\\c\\nd\"} 3\n"
              "# HELP qv_size_bytes Size\n"
              "# TYPE qv_size_bytes gauge\n"
              "qv_size_bytes 2.5\n"
              "# HELP qv_wait_seconds Waits\n"
              "# TYPE qv_wait_seconds histogram\n"
              "qv_wait_seconds_bucket{le=\"0.5\"} 1\n"
              "qv_wait_seconds_bucket{le=\"10\"} 1\n"
              "qv_wait_seconds_bucket{le=\"+Inf\"} 2\n"
              "qv_wait_seconds_sum 1.25\n"
              "qv_wait_seconds_count 2\n");
}

// The family line drops "_total", the help text has its quotes escaped as well, and a UNIT line
// appears only where the unit is not empty, so qv_things has none. The bound "10" turns into
// "10.0", while "0.5" and "+Inf" are kept. "# EOF" has to be the last line.
TEST(MetricsExposition, OpenMetricsNamesFamiliesWithUnitsWritesBoundsAsFloatsAndEnds) {
    EXPECT_EQ(RenderOpenMetrics(SmallFamilies()),
              "# TYPE qv_things counter\n"
              "# HELP qv_things Things \\\"seen\\\"\\\\done\\nhere\n"
              "qv_things_total{kind=\"a\\\"b\\\\c\\nd\"} 3\n"
              "# TYPE qv_size_bytes gauge\n"
              "# UNIT qv_size_bytes bytes\n"
              "# HELP qv_size_bytes Size\n"
              "qv_size_bytes 2.5\n"
              "# TYPE qv_wait_seconds histogram\n"
              "# UNIT qv_wait_seconds seconds\n"
              "# HELP qv_wait_seconds Waits\n"
              "qv_wait_seconds_bucket{le=\"0.5\"} 1\n"
              "qv_wait_seconds_bucket{le=\"10.0\"} 1\n"
              "qv_wait_seconds_bucket{le=\"+Inf\"} 2\n"
              "qv_wait_seconds_sum 1.25\n"
              "qv_wait_seconds_count 2\n"
              "# EOF\n");
}

TEST(MetricsExposition, NumbersAsBothFormatsRead) {
    EXPECT_EQ(FormatSampleValue(0), "0");
    // This is 2^32 + 40, a total that has passed a 32-bit wrap. Printed with the usual six digits
    // it would be 4.29497e+09 and lose its last increments.
    EXPECT_EQ(FormatSampleValue(4294967336.0), "4294967336");
    EXPECT_EQ(FormatSampleValue(0.000125), "0.000125");
    EXPECT_EQ(FormatSampleValue(1e300), "1e+300");
    EXPECT_EQ(FormatSampleValue(-1.0 / 0.0), "-Inf");
    // A bound is written without an exponent, unlike a sample value such as 1e+300 above, so that
    // the `le` label stays a plain decimal.
    EXPECT_EQ(FormatBound(0.0000025), "0.0000025");
    EXPECT_EQ(FormatBound(10), "10");
}

TEST(MetricsFamilies, EveryNameHasThePrefixAndCountersTheirSuffix) {
    SMetricsSnapshot snapshot;
    // Each entry is depth, greatest depth and messages handled, and the place in the list becomes
    // the queue label: the second entry gives queue "1" a greatest depth of 5 and 9 handled.
    snapshot.queues = {{1, 2, 3}, {0, 5, 9}};
    // Each entry is pool, capacity and free ids. The ids in use are derived: 10 - 7 = 3 for sync.
    snapshot.pools = {{"sync", 10, 7}, {"async", 10, 9}};
    // One counter name is split into two labels: "enter" becomes stage request with outcome
    // entered, and the "ans_" in front of "cant_transfer" makes the stage answer.
    snapshot.transfers = {{"sync", "enter", 4}, {"async", "ans_cant_transfer", 1}};
    snapshot.routerTotals = {{"requests", 4}};
    snapshot.residentBytes = 4096;
    // Snapshot buckets count their own range only, and the exposition adds them up: 2 at the
    // smallest bound, still 2 at ten seconds, then 2 + 1 = 3 at +Inf.
    snapshot.roundTrips.buckets[0] = 2;
    snapshot.roundTrips.buckets[CRttHistogram::kBoundCount] = 1;  // above ten seconds
    // Set by hand to the sum of the buckets, because the +Inf bucket and _count must agree.
    snapshot.roundTrips.count = 3;
    const std::string text = RenderPrometheusText(MetricFamilies(snapshot));
    for (const char* line : {
             "qv_transfers_total{kind=\"sync\",stage=\"request\",outcome=\"entered\"} 4\n",
             "qv_transfers_total{kind=\"async\",stage=\"answer\",outcome=\"not_transferred\"} 1\n",
             "qv_queue_depth{queue=\"0\"} 1\n",
             "qv_queue_max_depth{queue=\"1\"} 5\n",
             "qv_queue_messages_handled_total{queue=\"1\"} 9\n",
             "qv_send_ids_in_use{pool=\"sync\"} 3\n",
             "qv_send_ids_free{pool=\"async\"} 9\n",
             "qv_trace_enabled{direction=\"in\"} 0\n",
             "qv_router_requests_total 4\n",
             "qv_resident_memory_bytes 4096\n",
             "qv_sync_round_trip_seconds_bucket{le=\"0.000001\"} 2\n",
             "qv_sync_round_trip_seconds_bucket{le=\"10\"} 2\n",
             "qv_sync_round_trip_seconds_bucket{le=\"+Inf\"} 3\n",
             "qv_sync_round_trip_seconds_count 3\n",
         }) {
        // The newline at the end of each expected line pins the value: without it, a 4 would also
        // be found in 40.
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    for (const SMetricFamily& family : MetricFamilies(snapshot)) {
        // rfind with position 0 can match only at the start of the name, so the result is 0 or
        // npos.
        EXPECT_EQ(family.name.rfind("qv_", 0), 0u) << family.name;
        for (const SMetricSample& sample : family.samples) {
            if (family.type == EMetricType::kCounter) {
                // Histogram families are left out, as their samples end in _bucket, _sum or
                // _count.
                EXPECT_EQ(sample.suffix, "_total") << family.name;
            }
            for (const auto& [label, value] : sample.labels) {
                // A closed list of label names, so a new label in the families fails here until it
                // is added.
                EXPECT_TRUE(label == "kind" || label == "stage" || label == "outcome" || label == "queue" ||
                            label == "pool" || label == "direction" || label == "le")
                    << family.name << " " << label;
            }
        }
    }
}

}  // namespace
}  // namespace qvdemo
