// The collector: what it reads from a loaded channel through the management
// facet, and totals that keep growing when the channel's 32-bit counters
// wrap around or a router's counters start again.
#include "tools/service/metrics_collector.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "container/mgr_request.h"
#include "container/recording_plugin.h"
#include "tests/support/flow_channel.h"
#include "tests/tools/service/table_reader.h"
#include "tools/service/metrics_totals.h"

namespace qvdemo {
namespace {

constexpr int32_t kWorkers = 3;
constexpr int32_t kCapacity = 50;
constexpr int32_t kPlugins = 2;
constexpr int32_t kSyncSends = 20;
constexpr int32_t kWaitMs = 20000;

// A missing row is recorded as a failure and answered with 0, so the test goes on. ASSERT macros
// cannot be used here, because they return without a value.
uint64_t TotalOf(const SMetricsSnapshot& snapshot, const std::string& kind, const std::string& counter) {
    for (const STransferTotal& total : snapshot.transfers) {
        if (total.kind == kind && total.counter == counter) {
            return total.total;
        }
    }
    ADD_FAILURE() << "no " << kind << " " << counter;
    return 0;
}

// The two kinds treat a lower reading differently: Advance32 takes it as a wrap and adds the
// distance modulo 2^32, Advance64 takes it as a restart and adds the whole new reading.
TEST(MetricsTotals, GrowAcrossA32BitWrapAndA64BitRestart) {
    CMetricsTotals totals;
    EXPECT_EQ(totals.Advance32("a", 5), 5u);
    EXPECT_EQ(totals.Advance32("a", INT32_MAX), uint64_t{INT32_MAX});
    // One increment past the largest reads as the smallest.
    EXPECT_EQ(totals.Advance32("a", INT32_MIN), uint64_t{INT32_MAX} + 1);
    // From INT32_MIN to -1 are 2147483647 steps, which added to 2147483648 make 4294967295.
    EXPECT_EQ(totals.Advance32("a", -1), uint64_t{UINT32_MAX});
    // From -1 to 3 are four steps through zero, so the total leaves the 32-bit range.
    EXPECT_EQ(totals.Advance32("a", 3), uint64_t{UINT32_MAX} + 4);
    EXPECT_EQ(totals.Advance32("b", 7), 7u) << "each key its own";
    EXPECT_EQ(totals.Advance64("r", 100), 100u);
    EXPECT_EQ(totals.Advance64("r", 150), 150u);
    // 20 is below 150, so all of it is new: 150 + 20 = 170. The same reading again adds nothing.
    EXPECT_EQ(totals.Advance64("r", 20), 170u) << "counted anew from zero";
    EXPECT_EQ(totals.Advance64("r", 20), 170u);
}

// A "GetTransferInfo" that reads whatever the test set; every name asked is noted.
struct SScriptedTables {
    int32_t syncEnter = 0;
    std::vector<std::string> asked;

    std::optional<container::CMgrResponse> Read(const std::string& name) {
        // Noted before the name is checked, so that the names refused below are in the list too.
        asked.push_back(name);
        if (name != "GetTransferInfo") {
            return std::nullopt;
        }
        container::CMgrResponse response;
        for (const char* column : {"send_name", "enter", "can_transfer", "cant_transfer", "ans_enter",
                                   "ans_can_transfer", "ans_cant_transfer"}) {
            response.AddField(column, 'I', 255, 4);
        }
        // Values go in by column order: the name first, then one number for each of the six
        // counters. Only the SYNSend row carries the scripted reading; ASYSend stays at 0.
        for (const char* row : {"SYNSend", "ASYSend"}) {
            response.AddStr(row);
            for (int column = 0; column < 6; ++column) {
                response.AddInt(std::string(row) == "SYNSend" ? syncEnter : 0);
            }
        }
        return response;
    }
};

TEST(MetricsCollector, TransferTotalsNeverGoDownWhenTheChannelsCountersWrap) {
    SScriptedTables tables;
    // The reader refers to `tables`, so setting syncEnter between two Collect calls changes what
    // the next one sees. The other sources are left empty or null, and Collect has to manage
    // without them.
    CMetricsCollector collector({[&tables](const std::string& name) { return tables.Read(name); }, {}, {}, nullptr, 0});
    uint64_t last = 0;
    // Each reading is ahead of the one before modulo 2^32, though as a signed number it falls at
    // INT32_MIN + 5 and as an unsigned one at 40. A collector that compared plain values would go
    // down at one of the two.
    for (const int32_t reading : {10, INT32_MAX - 1, INT32_MIN + 5, -1, 40}) {
        tables.syncEnter = reading;
        const uint64_t total = TotalOf(collector.Collect(), "sync", "enter");
        EXPECT_GT(total, last) << reading;
        last = total;
    }
    // The reading -1 stands for 4294967295 increments, and 41 more lead to 40.
    EXPECT_EQ(last, uint64_t{UINT32_MAX} + 41);
    for (const std::string& name : tables.asked) {
        // A scrape reads; it never switches tracing.
        EXPECT_TRUE(name == "GetMsgsInQ" || name == "GetBizsInfo" || name == "GetSendIDInfo" || name == "GetConfig" ||
                    name == "GetTransferInfo")
            << name;
    }
}

TEST(MetricsCollector, RouterTotalsSurviveARouterCountingAgain) {
    SScriptedTables tables;
    std::vector<std::pair<std::string, int64_t>> counts = {{"requests", 500}};
    CMetricsCollector collector({[&tables](const std::string& name) { return tables.Read(name); },
                                 [&counts] { return counts; }, [] { return int64_t{42}; }, nullptr, 1.5});
    EXPECT_EQ(collector.Collect().routerTotals.at(0).second, 500u);
    // 3 is less than 500, so the router is taken to have started again and the total becomes 500 +
    // 3.
    counts = {{"requests", 3}};
    const SMetricsSnapshot snapshot = collector.Collect();
    EXPECT_EQ(snapshot.routerTotals.at(0), (std::pair<std::string, uint64_t>{"requests", 503}));
    EXPECT_EQ(snapshot.liveMessages, 42);
    EXPECT_DOUBLE_EQ(snapshot.startTimeSeconds, 1.5);
}

class MetricsCollectorOnChannel : public qvtest::FlowChannel {};

TEST_F(MetricsCollectorOnChannel, ReadsTheChannelsTablesAndItsTraffic) {
    services.Args().SetAttr("thread_num", std::to_string(kWorkers));
    // These attributes are set before StartReady so that the channel starts with them; the worker
    // and pool sizes expected below come from here.
    services.Args().SetAttr("max_capacity", std::to_string(kCapacity));
    services.Args().SetAttr("is_filter", "1");
    StartReady();
    std::vector<std::unique_ptr<container::CRecordingPlugin>> plugins;
    std::vector<int32_t> sendIds;
    for (int i = 0; i < kPlugins; ++i) {
        // RegisterBiz gets a bare pointer while the vector keeps ownership, so the plugins have to
        // live until they are unregistered at the end of the test.
        plugins.push_back(std::make_unique<container::CRecordingPlugin>("biz" + std::to_string(i)));
        sendIds.push_back(biz->RegisterBiz(plugins.back().get()));
    }
    CRttHistogram roundTrips;
    // The collector is given the address of `roundTrips`, which is declared first and so destroyed
    // last.
    CMetricsCollector collector({[this](const std::string& name) { return qvtest::CallByName(*manager, name); },
                                 {},
                                 [this] { return services.Ledger().Live(); },
                                 &roundTrips,
                                 0});
    const SMetricsSnapshot idle = collector.Collect();
    EXPECT_EQ(idle.queues.size(), size_t{kWorkers});
    EXPECT_EQ(idle.workers, kWorkers);
    EXPECT_EQ(idle.plugins, kPlugins);
    EXPECT_TRUE(idle.traceIn);
    EXPECT_TRUE(idle.traceOut);
    ASSERT_EQ(idle.pools.size(), 2u);
    EXPECT_EQ(idle.pools[0].pool, "sync");
    EXPECT_EQ(idle.pools[0].free, kCapacity);
    EXPECT_EQ(idle.pools[1].pool, "async");
    // Each registered plugin holds one async send id, leaving 50 - 2 = 48 free, while the sync
    // pool is still full.
    EXPECT_EQ(idle.pools[1].free, kCapacity - kPlugins);
    // Two kinds, sync and async, with six counters each.
    EXPECT_EQ(idle.transfers.size(), 12u);
    EXPECT_TRUE(idle.residentBytes.has_value() && *idle.residentBytes > 0);

    for (int i = 0; i < kSyncSends; ++i) {
        bool sent = false;
        IEsbMessage* answer = biz->SYNSendRecvMsg(NewMessage(), &sent, kWaitMs);
        // Checked before Release, which a null answer would crash. The caller has to release each
        // answer it gets.
        ASSERT_NE(answer, nullptr);
        answer->Release();
        // The test fills the histogram itself, one value for each send, so its count can be
        // compared with the number of sends.
        roundTrips.Record(std::chrono::microseconds(100));
    }
    const SMetricsSnapshot busy = collector.Collect();
    EXPECT_EQ(TotalOf(busy, "sync", "enter"), uint64_t{kSyncSends});
    EXPECT_EQ(TotalOf(busy, "sync", "ans_can_transfer"), uint64_t{kSyncSends});
    EXPECT_EQ(ExchangesAnswered(busy.transfers), uint64_t{kSyncSends});
    // Summed over the queues, so the check does not depend on which worker handled which message.
    uint64_t handled = 0;
    for (const SQueueMetrics& queue : busy.queues) {
        handled += queue.handledTotal;
    }
    // The registration's answer came through a queue too.
    EXPECT_EQ(handled, uint64_t{kSyncSends} + 1);
    EXPECT_EQ(busy.roundTrips.count, uint64_t{kSyncSends});
    // ReadExchanges must agree with the number computed from the full snapshot above.
    EXPECT_EQ(collector.ReadExchanges().exchangesAnswered, uint64_t{kSyncSends});
    for (int32_t sendId : sendIds) {
        EXPECT_TRUE(biz->UnregisterBiz(sendId));
    }
}

}  // namespace
}  // namespace qvdemo
