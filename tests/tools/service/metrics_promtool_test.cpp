// The metrics of a real channel carrying traffic, as a scraper sees them:
// promtool passes the text format and reads the OpenMetrics one, no series repeats, and no counter goes down
// from one scrape to the next.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "container/recording_plugin.h"
#include "tests/support/flow_channel.h"
#include "tests/tools/service/exposition_check.h"
#include "tests/tools/service/table_reader.h"
#include "tools/service/metrics_collector.h"
#include "tools/service/metrics_exposition.h"
#include "tools/service/metrics_families.h"

namespace qvdemo {
namespace {

constexpr int32_t kSends = 50;
constexpr int32_t kWaitMs = 20000;
constexpr double kStartTime = 1.7e9;

// Runs sends over the base fixture's channel and renders what the collector reads from it. The
// fixture times the synchronous round trips itself and records them in roundTrips, whose address
// the collector is given; answers to the asynchronous sends arrive in plugin.
class MetricsOnChannel : public qvtest::FlowChannel {
protected:
    void SetUp() override {
        qvtest::FlowChannel::SetUp();
        services.Args().SetAttr("thread_num", "2");
        StartReady();
        sendId = biz->RegisterBiz(&plugin);
        ASSERT_NE(sendId, 0);
        // After SetUp made the channel: the collector keeps its facet.
        collector = std::make_unique<CMetricsCollector>(SMetricsSources{
            [this](const std::string& name) { return qvtest::CallByName(*manager, name); },
            [this] {
                return std::vector<std::pair<std::string, int64_t>>{{"answers_pushed", router.AnswersDelivered()}};
            },
            [this] { return services.Ledger().Live(); }, &roundTrips, kStartTime});
    }
    void TearDown() override {
        // Unregistered before the base fixture tears the channel down and before plugin, a member,
        // is destroyed, since registration handed out its address.
        EXPECT_TRUE(biz->UnregisterBiz(sendId));
        qvtest::FlowChannel::TearDown();
    }

    // Makes kSends timed synchronous round trips, interleaved with as many asynchronous sends,
    // then waits for the answers to the latter.
    void Traffic() {
        for (int i = 0; i < kSends; ++i) {
            bool sent = false;
            const auto begin = std::chrono::steady_clock::now();
            IEsbMessage* answer = biz->SYNSendRecvMsg(NewMessage(), &sent, kWaitMs);
            // A failed assertion returns from Traffic alone, so the calling test still goes on to
            // its scrape.
            ASSERT_NE(answer, nullptr);
            answer->Release();
            roundTrips.Record(std::chrono::steady_clock::now() - begin);
            IEsbMessage* request = NewMessage();
            if (biz->ASYSend(request, sendId) != 0) {
                // A refused request is still the caller's to release.
                request->Release();
            }
        }
        // The plug-in's count runs over the whole test, so the target does too: the first call
        // waits for 50 answers, the second for 100.
        WaitUntil([this] { return plugin.ReceivedCount() >= static_cast<size_t>(answered) + kSends; });
        answered += kSends;
    }

    // Collects afresh on every call, so two scrapes can differ by the traffic between them; accept
    // picks the format.
    std::string Scrape(const char* accept) { return RenderMetrics(MetricFamilies(collector->Collect()), accept).body; }

    container::CRecordingPlugin plugin{"biz1"};
    int32_t sendId = 0;
    int answered = 0;
    CRttHistogram roundTrips;
    // Declared after roundTrips so that it is destroyed first, as it was given that histogram's
    // address.
    std::unique_ptr<CMetricsCollector> collector;
};

TEST_F(MetricsOnChannel, BothFormatsPassPromtoolsChecks) {
    if (const auto missing = qvtest::PromtoolMissing()) {
        GTEST_SKIP() << *missing;
    }
    Traffic();
    const std::string text = Scrape("text/plain");
    const qvtest::PromtoolVerdict lint = qvtest::PromtoolCheck(text);
    EXPECT_EQ(lint.exitCode, 0) << lint.output << "\n" << text;
    // The output must be empty as well, so a printed finding fails the test whatever the exit
    // code.
    EXPECT_EQ(lint.output, "") << "no lint finding";
    const std::string openMetrics = Scrape("application/openmetrics-text");
    const qvtest::PromtoolVerdict parse = qvtest::PromtoolParseOpenMetrics(openMetrics);
    EXPECT_EQ(parse.exitCode, 0) << parse.output << "\n" << openMetrics;
}

TEST_F(MetricsOnChannel, NoSeriesRepeatsAndNoCounterGoesDown) {
    for (const char* accept : {"text/plain", "application/openmetrics-text"}) {
        Traffic();
        const qvtest::Exposition first = qvtest::ParseExposition(Scrape(accept));
        Traffic();
        const qvtest::Exposition second = qvtest::ParseExposition(Scrape(accept));
        EXPECT_EQ(qvtest::RepeatedSeries(first), std::vector<std::string>{}) << accept;
        EXPECT_EQ(qvtest::CountersThatWentDown(first, second), std::vector<std::string>{}) << accept;
        // A text that parsed to nothing would pass both checks above, so a floor on the samples
        // keeps them meaningful.
        EXPECT_GT(first.samples.size(), 50u) << accept;
        EXPECT_FALSE(first.types.empty());
    }
}

}  // namespace
}  // namespace qvdemo
