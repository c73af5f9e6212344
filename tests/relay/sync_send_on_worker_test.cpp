// Synchronous sends made on the channel's own workers, through the loaded
// library: from a plug-in's OnReceive (request chaining) and from a trace
// record written there. The waiting worker must go on delivering from its
// own queue, where round-robin may have put its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "container/recording_plugin.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"
#include "tests/support/gbk.h"

namespace qvtest {
namespace {

// Nested synchronous sends that one worker allows before it refuses one.
constexpr int kMaxNested = 16;

class SyncSendOnWorker : public FlowChannel {
protected:
    void StartWithWorkers(int workers) {
        services.Args().SetAttr("thread_num", std::to_string(workers));
        StartReady();
    }
    // Every answer the plug-in receives makes one synchronous send without
    // a time-out, as a chaining plug-in does.
    void ChainOnEveryAnswer() {
        plugin.SetOnReceive([this](IEsbMessage*) { SendFromHere(-1); });
        sendId = biz->RegisterBiz(&plugin);
        ASSERT_NE(sendId, 0);
    }
    void SendFromHere(int32_t timeoutMs) {
        IEsbMessage* request = NewMessage();
        bool sent = false;
        IEsbMessage* answer = biz->SYNSendRecvMsg(request, &sent, timeoutMs);
        if (!sent) {
            request->Release();
        }
        std::lock_guard<std::mutex> hold(lock);
        if (answer == nullptr) {
            ++(sent ? unanswered : refused);
            return;
        }
        ++answered;
        answer->Release();
    }
    int Answered() {
        std::lock_guard<std::mutex> hold(lock);
        return answered;
    }

    container::CRecordingPlugin plugin{"Chain"};
    int32_t sendId = 0;
    std::mutex lock;
    int answered = 0;
    int refused = 0;
    int unanswered = 0;
};

TEST_F(SyncSendOnWorker, NestsUpToTheLimitAndRefusesOneMore) {
    // One worker: every answer lands in the queue of the worker that waits.
    StartWithWorkers(1);
    ChainOnEveryAnswer();
    router.SetMode(container::RouterMode::kHold);
    constexpr int kAnswers = kMaxNested + 4;
    for (int i = 0; i < kAnswers; ++i) {
        ASSERT_EQ(router.PushAnswer(channel, sendId), 0);
    }
    // Each delivery made while the one below waits sends once more, until
    // the limit: then the rest are refused at once.
    ASSERT_TRUE(router.AwaitHeld(kMaxNested, kHangGuardMs));
    ASSERT_TRUE(services.Log().AwaitCount(kLogSyncNestedTooDeep, kAnswers - kMaxNested, kHangGuardMs));
    router.DeliverHeld(-1);
    ASSERT_TRUE(plugin.AwaitReceived(kAnswers, kHangGuardMs));

    EXPECT_EQ(answered, kMaxNested);
    EXPECT_EQ(refused, kAnswers - kMaxNested);
    EXPECT_EQ(unanswered, 0);
    const auto records = services.Log().Records();
    ASSERT_EQ(records.size(), static_cast<size_t>(kAnswers - kMaxNested));
    EXPECT_EQ(records[0].where, "CQVChannelImpl::SYNSendRecvMsg");
    EXPECT_EQ(records[0].text, Gbk("同步发送嵌套过深"));
    EXPECT_EQ(SyncCounters(), (Counters{kAnswers, kMaxNested, kAnswers - kMaxNested, kMaxNested, kMaxNested, 0}));
}

TEST_F(SyncSendOnWorker, ChainedSendsOnEveryWorkerAllEnd) {
    // Answers land in any of the four queues, mostly another worker's.
    StartWithWorkers(4);
    ChainOnEveryAnswer();
    constexpr int kAnswers = 400;
    for (int i = 0; i < kAnswers; ++i) {
        ASSERT_EQ(router.PushAnswer(channel, sendId), 0);
    }
    ASSERT_TRUE(plugin.AwaitReceived(kAnswers, kHangGuardMs));
    EXPECT_EQ(answered + refused, kAnswers);
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(Logged(kLogSyncNestedTooDeep), static_cast<size_t>(refused));
    WaitUntil([&] { return SyncCounters().ans_can_transfer == answered; });
    EXPECT_EQ(SyncCounters(), (Counters{kAnswers, answered, refused, answered, answered, 0}));
}

TEST_F(SyncSendOnWorker, WithATimeOutEndsByItWhileTheWorkerDelivers) {
    StartWithWorkers(1);
    std::atomic<int> entered{0};
    plugin.SetOnReceive([this, &entered](IEsbMessage*) {
        if (entered.fetch_add(1) == 0) {
            SendFromHere(50);
        }
    });
    sendId = biz->RegisterBiz(&plugin);
    router.SetMode(container::RouterMode::kHold);
    ASSERT_EQ(router.PushAnswer(channel, sendId), 0);
    ASSERT_TRUE(router.AwaitHeld(1, kHangGuardMs));
    // Delivered by the worker while its send waits for an answer held back.
    ASSERT_EQ(router.PushAnswer(channel, sendId), 0);
    ASSERT_TRUE(plugin.AwaitReceived(2, kHangGuardMs));
    EXPECT_EQ(unanswered, 1);
    EXPECT_EQ(Logged(kLogSyncTimeout), 1u);
    const auto received = plugin.Received();
    EXPECT_GT(received[0].serial, received[1].serial) << "the later answer was delivered during the wait";
    router.DropHeld();
}

TEST_F(SyncSendOnWorker, ATraceWriterOnAWorkerMaySendSynchronously) {
    StartWithWorkers(1);
    sendId = biz->RegisterBiz(&plugin);
    Manage(kStartFilter);
    std::atomic<bool> sentOnce{false};
    services.TraceWriter().SetOnWrite([&](IEsbMessage*, const std::string& label) {
        if (label == "Router-->qv" && !sentOnce.exchange(true)) {
            SendFromHere(-1);
        }
    });
    ASSERT_EQ(router.PushAnswer(channel, sendId), 0);
    ASSERT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
    services.TraceWriter().SetOnWrite(nullptr);
    EXPECT_EQ(Answered(), 1);
}

}  // namespace
}  // namespace qvtest
