// Start, readiness and stop, through the loaded library with the reference
// router.
#include <gtest/gtest.h>

#include "container/msg_queue.h"
#include "relay/send_id.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"
#include "tests/support/gbk.h"

namespace qvtest {
namespace {

// Takes one channel through Init, start, stop and destruction, and judges it by its status, its
// log records, the router's request count and the messages still live. The fixture's Init leaves
// the router out, so a test decides before kNotifyStart whether the channel finds one and whether
// it refuses. What a worker thread causes is awaited; what Notify does itself is checked at once.
class Lifecycle : public FlowChannel {
protected:
    // Injects everything but the router and initialises.
    void InitWithoutRouter() {
        InjectAll();
        ASSERT_EQ(Init(), 0);
    }
    // An answer for nobody, which a worker logs and releases: proof that
    // the workers run.
    void ExpectWorkersRun() {
        ASSERT_EQ(router.PushAnswer(channel, qv::MakeSendId(5, 0, true)), 0);
        // A worker writes the record on its own thread, so it is awaited; if no worker ran, the
        // pushed answer would stay in its queue and the wait would run out.
        EXPECT_TRUE(services.Log().AwaitCount(kLogSenderNotRegistered, 1, kHangGuardMs));
    }
};

TEST_F(Lifecycle, StartRegistersWithTheRouterAndTheAnswerMakesItReady) {
    StartReady();
    EXPECT_EQ(router.RegistrationRequests(), 1);
    EXPECT_EQ(services.Log().Count(), 0u);
}

TEST_F(Lifecycle, WithoutARouterStartLogsReleasesAndStaysStarted) {
    InitWithoutRouter();
    manager->Notify(kNotifyStart, 0, 0);
    EXPECT_EQ(channel->GetStatus(), kStatusStarted);
    const auto records = services.Log().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].where, "CQVChannelImpl::OnStart");
    EXPECT_EQ(records[0].code, kLogRouterRefused);
    EXPECT_EQ(records[0].text, Gbk("注册的时候发送给Router失败"));
    EXPECT_EQ(services.Ledger().Live(), 0) << "the registration request was released";
    IEsbMessage* message = NewMessage();
    // Started is not ready: without a registration answer the send is turned down, and the message
    // stays with the caller, who has to release it.
    EXPECT_EQ(biz->ASYSend(message, qv::MakeSendId(1, 0, true)), -4);
    message->Release();
    ExpectWorkersRun();
}

TEST_F(Lifecycle, WithoutAMessageStartLogsAndStaysStarted) {
    InitWithoutRouter();
    ioc->SetDependService(qv::ids::kRouter, &router);
    // Fails the first message only. The false lets later ones succeed, so the fault is over when
    // ExpectWorkersRun pushes its answer.
    services.Factory().SetNewMessageFault({1, false});
    manager->Notify(kNotifyStart, 0, 0);
    EXPECT_EQ(channel->GetStatus(), kStatusStarted);
    ASSERT_EQ(Logged(kLogNoRegistrationMessage), 1u);
    EXPECT_EQ(services.Log().Records()[0].text, Gbk("注册的时候没有可用消息"));
    EXPECT_EQ(router.Requests(), 0);
    ExpectWorkersRun();
}

TEST_F(Lifecycle, RefusedRegistrationIsLoggedAndReleased) {
    router.SetRefuseRegistration(true);
    InitWithoutRouter();
    ioc->SetDependService(qv::ids::kRouter, &router);
    manager->Notify(kNotifyStart, 0, 0);
    EXPECT_EQ(channel->GetStatus(), kStatusStarted);
    EXPECT_EQ(Logged(kLogRouterRefused), 1u);
    EXPECT_EQ(services.Ledger().Live(), 0);
}

TEST_F(Lifecycle, StartNeedsASuccessfulInit) {
    ioc->SetDependService(qv::ids::kRouter, &router);
    manager->Notify(kNotifyStart, 0, 0);
    EXPECT_EQ(channel->GetStatus(), kStatusCreated);
    ioc->SetConfig(qv::ids::kPublicConfig, &services.Pub());
    ASSERT_EQ(Init(), 1) << "no message factory";
    manager->Notify(kNotifyStart, 0, 0);
    EXPECT_EQ(channel->GetStatus(), kStatusCreated);
    EXPECT_EQ(router.Requests(), 0);
}

TEST_F(Lifecycle, SecondStartDoesNothing) {
    StartReady();
    manager->Notify(kNotifyStart, 0, 0);
    EXPECT_EQ(router.RegistrationRequests(), 1);
    EXPECT_EQ(channel->GetStatus(), kStatusReady);
}

TEST_F(Lifecycle, AnswerQueuedBeforeTheWorkersStartMakesTheChannelReady) {
    // Without the automatic answer, only the one pushed by hand below can make the channel ready.
    router.SetAnswerRegistration(false);
    InjectAll();
    ioc->SetDependService(qv::ids::kRouter, &router);
    ASSERT_EQ(Init(), 0);
    // Init has already made the queue, so the push is accepted; with no worker to take it out, the
    // status stays created until start.
    ASSERT_EQ(router.PushRegistrationAnswer(channel), 0);
    EXPECT_EQ(channel->GetStatus(), kStatusCreated);
    manager->Notify(kNotifyStart, 0, 0);
    EXPECT_TRUE(WaitForStatus(kStatusReady));
}

TEST_F(Lifecycle, StopWakesEveryQueueAndLeavesTheStatus) {
    services.Args().SetAttr("thread_num", "3");
    StartReady();
    EXPECT_EQ(manager->Notify(kNotifyStop, 0, 0), 1);
    // There is one queue per worker thread, and each gets a single null to wake the worker waiting
    // on it.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(services.Factory().QueueAt(i)->NullPushes(), 1) << i;
    }
    EXPECT_EQ(channel->GetStatus(), kStatusReady);
}

TEST_F(Lifecycle, StopBeforeStartPushesNothing) {
    InitWithoutRouter();
    EXPECT_EQ(manager->Notify(kNotifyStop, 0, 0), 1);
    EXPECT_EQ(services.Factory().QueueAt(0)->NullPushes(), 0);
}

TEST_F(Lifecycle, DestroyingARunningChannelStopsItsWorkersFirst) {
    services.Args().SetAttr("thread_num", "4");
    StartReady();
    ASSERT_TRUE(router.AwaitIdle(kHangGuardMs));
    // No stop: teardown must end the workers before it frees their queues.
    Destroy();
    for (size_t i = 0; i < 4; ++i) {
        const container::CMsgQueue* queue = services.Factory().QueueAt(i);
        // The factory keeps a freed queue's object on record, so it can still be asked; a worker
        // that outlived its queue would show up as a pop after free.
        ASSERT_TRUE(queue->IsFreed()) << i;
        EXPECT_EQ(queue->PopsAfterFree(), 0) << i;
        EXPECT_EQ(queue->PushesAfterFree(), 0) << i;
    }
}

}  // namespace
}  // namespace qvtest
