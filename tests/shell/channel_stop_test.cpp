// OnStop's wait result, which Notify does not pass on: tested on the channel
// class itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "container/container_services.h"
#include "container/msg_queue.h"
#include "container/recording_plugin.h"
#include "container/router.h"
#include "host/ids.h"
#include "shell/channel.h"
#include "tests/support/contract.h"

namespace qv {
namespace {

// Only guards against a hang; passing never depends on it.
constexpr int32_t kHangGuardMs = 20000;

class ChannelStop : public ::testing::TestWithParam<int> {
protected:
    ChannelStop() : channel(new CQVChannelImpl()) { channel->SetServiceId(ids::kChannel); }
    ~ChannelStop() override {
        Destroy();
        EXPECT_EQ(services.Problems(), "");
    }

    void Destroy() {
        if (channel != nullptr) {
            channel->Release();
            channel = nullptr;
        }
    }
    int64_t NullPushes(int queue) { return services.Factory().QueueAt(static_cast<size_t>(queue))->NullPushes(); }
    // A plug-in whose OnReceive holds its worker until `release` is set.
    struct HeldWorker {
        container::CRecordingPlugin plugin{"Held"};
        std::promise<void> entered;
        std::promise<void> release;
        int32_t sendId = 0;
    };
    void HoldOneWorker(HeldWorker& held) {
        std::shared_future<void> released = held.release.get_future().share();
        held.plugin.SetOnReceive([&held, released](IEsbMessage*) {
            held.entered.set_value();
            released.wait();
        });
        held.sendId = channel->RegisterBiz(&held.plugin);
        ASSERT_EQ(router.PushAnswer(channel, held.sendId), 0);
        held.entered.get_future().wait();
    }

    void InitWithWorkers(int workers) {
        services.Args().SetAttr("thread_num", std::to_string(workers));
        channel->SetConfig(ids::kPublicConfig, &services.Pub());
        channel->SetConfig(ids::kPluginConfig, &services.Plugin());
        channel->SetDependService(ids::kMessageFactory, &services.Factory());
        channel->SetDependService(ids::kRouter, &router);
        ASSERT_EQ(channel->OnInit(), 0);
    }

    container::CContainerServices services;
    container::CRouter router{services.Factory()};
    CQVChannelImpl* channel;
};

TEST_P(ChannelStop, EndsEveryWorkerWithinTheLimit) {
    const int workers = GetParam();
    InitWithWorkers(workers);
    channel->OnStart();
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    for (int i = 0; i < workers; ++i) {
        EXPECT_EQ(services.Factory().QueueAt(static_cast<size_t>(i))->NullPushes(), 1) << i;
    }
    EXPECT_TRUE(router.AwaitIdle(20000));
    // A second stop finds every worker ended.
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
}

INSTANTIATE_TEST_SUITE_P(Workers, ChannelStop, ::testing::Values(1, 3, 64, 65, 100));

TEST_F(ChannelStop, WorkerHeldInOnReceiveTimesTheStopOut) {
    InitWithWorkers(1);
    channel->OnStart();
    HeldWorker held;
    HoldOneWorker(held);
    // The worker cannot see the stop flag before OnReceive returns.
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitTimedOut);
    held.release.set_value();
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    EXPECT_TRUE(router.AwaitIdle(20000));
    channel->UnregisterBiz(held.sendId);
}

TEST_F(ChannelStop, WorkerBusyForLessThanTheLimitIsWaitedFor) {
    constexpr auto kBusy = std::chrono::milliseconds(1500);  // well inside the 5000 ms limit
    InitWithWorkers(1);
    channel->OnStart();
    container::CRecordingPlugin plugin("Busy");
    std::promise<void> entered;
    plugin.SetOnReceive([&](IEsbMessage*) {
        entered.set_value();
        std::this_thread::sleep_for(kBusy);
    });
    const int32_t sendId = channel->RegisterBiz(&plugin);
    ASSERT_EQ(router.PushAnswer(channel, sendId), 0);
    entered.get_future().wait();
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    EXPECT_TRUE(router.AwaitIdle(20000));
}

TEST_F(ChannelStop, TeardownAfterASuccessfulStopPushesNothingMore) {
    constexpr int kWorkers = 3;
    InitWithWorkers(kWorkers);
    channel->OnStart();
    ASSERT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    // A queue whose Push waits for room would keep teardown waiting on
    // workers that have ended: teardown only hands the queues back.
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    // Nothing of the router may still be on its way into the channel.
    EXPECT_TRUE(router.AwaitIdle(20000));
    Destroy();
    for (int i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(NullPushes(i), 1) << i;
    }
}

TEST_F(ChannelStop, TeardownAfterATimedOutStopWaitsForTheBusyWorkerAlone) {
    constexpr int kWorkers = 3;
    InitWithWorkers(kWorkers);
    channel->OnStart();
    HeldWorker held;
    HoldOneWorker(held);
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitTimedOut);
    // Teardown joins the worker still in OnReceive, so it is let go from
    // here; nothing is freed under it (the container counts any use of a
    // queue after it was handed back).
    std::thread releaser([&held] { held.release.set_value(); });
    // Nothing of the router may still be on its way into the channel.
    EXPECT_TRUE(router.AwaitIdle(20000));
    Destroy();
    releaser.join();
    for (int i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(NullPushes(i), 1) << i;
    }
}

// A synchronous sender that the stop woke is still inside the channel,
// holding its send ID, when teardown would free what it uses: teardown
// waits for the ID to come back. The sender is held in the log record of
// its ended wait, which comes before it gives the ID back. While it is
// held, a teardown that did not wait would hand the queues back within the
// window; one that waits never does, so the window only decides how
// surely a fault is seen, never whether a working channel passes.
TEST_F(ChannelStop, TeardownWaitsForASynchronousSenderStillInside) {
    constexpr auto kTeardownHeadStart = std::chrono::milliseconds(500);
    channel->SetDependService(ids::kLogService, &services.Log());
    InitWithWorkers(1);
    channel->OnStart();
    const auto ready = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (channel->GetStatus() != qvtest::kStatusReady && std::chrono::steady_clock::now() < ready) {
        std::this_thread::yield();
    }
    ASSERT_EQ(channel->GetStatus(), qvtest::kStatusReady);
    router.SetMode(container::RouterMode::kHold);
    std::atomic<bool> heldInside{false};
    container::CMsgQueue* queue = services.Factory().QueueAt(0);
    services.Log().SetOnLog([&](const container::CLogService::Record& record) {
        if (record.code != qvtest::kLogSyncTimeout) {
            return;
        }
        heldInside = true;
        const auto end = std::chrono::steady_clock::now() + kTeardownHeadStart;
        while (!queue->IsFreed() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Reported here: the sender goes on to use what was freed.
        EXPECT_FALSE(queue->IsFreed()) << "the queues were handed back while the sender was inside";
    });
    std::future<bool> sender = std::async(std::launch::async, [this] {
        bool sent = false;
        IEsbMessage* answer = channel->SYNSendRecvMsg(services.Factory().NewMessage(), &sent, -1);
        return answer == nullptr && sent;
    });
    ASSERT_TRUE(router.AwaitHeld(1, kHangGuardMs));
    router.DropHeld();
    Destroy();  // without a stop first: teardown's own release wakes the sender
    EXPECT_TRUE(sender.get()) << "ended as a time-out";
    EXPECT_TRUE(heldInside.load());
    services.Log().SetOnLog(nullptr);
}

TEST_F(ChannelStop, WorkLoopOfAWorkerWithoutAQueueEndsAtOnce) {
    EXPECT_EQ(channel->WorkLoop(0), 1) << "not initialised";
    InitWithWorkers(2);
    EXPECT_EQ(channel->WorkLoop(2), 1);
    EXPECT_EQ(channel->WorkLoop(-1), 1);
}

TEST_F(ChannelStop, BeforeStartAnswersAtOnce) {
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded) << "not initialised";
    InitWithWorkers(2);
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    EXPECT_EQ(services.Factory().QueueAt(0)->NullPushes(), 0);
}

}  // namespace
}  // namespace qv
