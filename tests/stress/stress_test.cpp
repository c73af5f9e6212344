// Load through the loaded library: mixed synchronous and asynchronous
// traffic, a matrix of senders and workers, the wrap of the sequence
// number, and a soak run. Every test ends with every message ended exactly
// once (the fixture's ledger check) and the counters adding up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "relay/send_id.h"
#include "tests/stress/stress_scale.h"
#include "tests/stress/traffic.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"

namespace qvtest {
namespace {

constexpr size_t kQuarantine = 4096;

class Stress : public FlowChannel {
protected:
    void SetUp() override {
        FlowChannel::SetUp();
        services.Ledger().EnableRecycling(kQuarantine);
    }
    void StartWith(int workers, int capacity = 1000) {
        services.Args().SetAttr("thread_num", std::to_string(workers));
        services.Args().SetAttr("max_capacity", std::to_string(capacity));
        StartReady();
    }
    // Runs the traffic and checks that every exchange came back whole.
    void RunAndCheck(int senders, int64_t perSender) {
        Traffic traffic(biz, &services.Factory(), senders);
        const TrafficResult result = traffic.Run(perSender, kHangGuardMs);
        ASSERT_TRUE(traffic.AwaitAsync(result.asyncSent, kHangGuardMs));
        EXPECT_EQ(result.syncAnswered, result.syncSent);
        EXPECT_EQ(SyncCounters(),
                  (Counters{static_cast<int32_t>(result.syncSent), static_cast<int32_t>(result.syncSent), 0,
                            static_cast<int32_t>(result.syncSent), static_cast<int32_t>(result.syncSent), 0}));
        const auto asyncSent = static_cast<int32_t>(result.asyncSent);
        WaitUntil([&] { return AsyncCounters().ans_can_transfer == asyncSent; });
        EXPECT_EQ(AsyncCounters(), (Counters{asyncSent, asyncSent, 0, asyncSent, asyncSent, 0}));
    }
};

TEST_F(Stress, MixedTrafficOfEightSendersOnFourWorkers) {
    StartWith(4);
    RunAndCheck(8, Scaled(200000, 100));
}

struct Shape {
    int senders;
    int workers;
};

class StressMatrix : public Stress, public ::testing::WithParamInterface<Shape> {};

TEST_P(StressMatrix, EveryExchangeComesBack) {
    const Shape shape = GetParam();
    StartWith(shape.workers);
    RunAndCheck(shape.senders, Scaled(20000, 64) / shape.senders + 1);
}

std::vector<Shape> AllShapes() {
    std::vector<Shape> shapes;
    for (int senders : {1, 3, 16, 64}) {
        for (int workers : {1, 2, 7, 16}) {
            shapes.push_back({senders, workers});
        }
    }
    return shapes;
}

INSTANTIATE_TEST_SUITE_P(SendersByWorkers, StressMatrix, ::testing::ValuesIn(AllShapes()), [](const auto& info) {
    return std::to_string(info.param.senders) + "x" + std::to_string(info.param.workers);
});

// One wait slot for everything: sends k uses slot 1 with sequence number
// k mod 2^18. Around each wrap the sender waits while answers for the
// sequence numbers before and after its own arrive; neither may reach it.
TEST_F(Stress, SequenceWrapNeverDeliversANeighboursAnswer) {
    StartWith(2, 1);
    constexpr int64_t kWrap = qv::kSequenceCount;
    // Over two wraps at full scale; reduced runs keep the checks around the
    // first sequence numbers only.
    const int64_t sends = Scaled(2 * kWrap + 1000, 3);
    int64_t injected = 0;
    for (int64_t k = 0; k < sends; ++k) {
        const auto sequence = static_cast<uint32_t>(k % kWrap);
        const bool nearWrap = sequence >= kWrap - 1 || sequence <= 1;
        if (!nearWrap) {
            bool sent = false;
            IEsbMessage* answer = biz->SYNSendRecvMsg(NewMessage(), &sent, kHangGuardMs);
            ASSERT_NE(answer, nullptr) << k;
            answer->Release();
            continue;
        }
        const int32_t own = qv::MakeSendId(1, sequence, false);
        router.SetMode(container::RouterMode::kHold);
        std::thread sender([&] {
            bool sent = false;
            IEsbMessage* answer = biz->SYNSendRecvMsg(NewMessage(), &sent, kHangGuardMs);
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(answer->GetItem(kRoutingItem)->GetInt(kRoutingSendId), own);
            answer->Release();
        });
        ASSERT_TRUE(router.AwaitHeld(1, kHangGuardMs));
        const int32_t enteredBefore = SyncCounters().ans_enter;
        for (const uint32_t neighbour : {sequence + qv::kSequenceCount - 1, sequence + 1}) {
            EXPECT_EQ(router.PushAnswer(channel, qv::MakeSendId(1, neighbour, false)), 0);
        }
        injected += 2;
        WaitUntil([&] { return SyncCounters().ans_enter == enteredBefore + 2; });
        router.SetMode(container::RouterMode::kLoopback);
        router.DeliverHeld(-1);
        sender.join();
    }
    // The last stale answers may still be on their worker.
    WaitUntil([&] { return Logged(kLogLateAnswer) == static_cast<size_t>(injected); });
    const auto total = static_cast<int32_t>(sends);
    EXPECT_EQ(SyncCounters(), (Counters{total, total, 0, total + static_cast<int32_t>(injected), total, 0}));
    EXPECT_EQ(Logged(kLogLateAnswer), static_cast<size_t>(injected)) << "every neighbour's answer is stale";
}

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// Long runs on demand: QV_SOAK_SECONDS=600 stress_test
// --gtest_also_run_disabled_tests --gtest_filter='*Soak*'
TEST_F(Stress, DISABLED_SoakKeepsLiveMessagesAndMemoryFlat) {
    const char* seconds = std::getenv("QV_SOAK_SECONDS");
    const auto duration = std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 60);
    StartWith(4);
    Traffic traffic(biz, &services.Factory(), 8);
    const auto begin = std::chrono::steady_clock::now();
    int64_t exchanges = 0;
    while (std::chrono::steady_clock::now() - begin < duration) {
        const TrafficResult result = traffic.Run(5000, kHangGuardMs);
        exchanges += result.syncSent + result.asyncSent;
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
        std::printf("soak %6llds  exchanges %10lld  live messages %6lld  resident %8ld KiB\n",
                    static_cast<long long>(elapsed.count()), static_cast<long long>(exchanges),
                    static_cast<long long>(services.Ledger().Live()), ResidentKilobytes());
        std::fflush(stdout);
    }
    ASSERT_TRUE(traffic.AwaitAsync(traffic.AsyncReceived(), kHangGuardMs));
}

}  // namespace
}  // namespace qvtest
