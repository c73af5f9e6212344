// Faults of the container around the channel: a factory that runs out, queues
// that refuse, a router that refuses, drops, delays, duplicates and reorders,
// answers with random send IDs, tiny time-outs, stop under load and many
// lifecycles in a row. Each ends with a clear result and every message ended
// exactly once (the fixture's ledger check).
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "relay/send_id.h"
#include "tests/stress/stress_scale.h"
#include "tests/stress/traffic.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"

namespace qvtest {
namespace {

// Breaks one part of the container at a time, sends traffic through the channel and checks that
// sends, answers, counters and log records add up. A fault aimed at business traffic is set after
// StartReady, so that it spares the registration; faults of the registration itself are set
// before. Answers pass through the router and then the channel's workers, so checks come in steps:
// AwaitIdle for the router, then WaitUntil for what the workers still have to count or release.
// Plug-ins are local objects and are unregistered before they go out of scope.
constexpr int32_t kShortTimeoutMs = 50;

class Faults : public FlowChannel {
protected:
    // Returns the answer, which the caller must release, or null. The request passes to the
    // channel once it is sent; only when sent stays false is it still ours to release. The
    // caller's flag is read after the call, so it should start as false.
    IEsbMessage* SendSync(int32_t timeoutMs, bool* sent = nullptr) {
        bool ignored = false;
        IEsbMessage* request = NewMessage();
        IEsbMessage* answer = biz->SYNSendRecvMsg(request, sent != nullptr ? sent : &ignored, timeoutMs);
        if (!(sent != nullptr ? *sent : ignored)) {
            request->Release();
        }
        return answer;
    }
    // Synchronous sends whose answers never come back only end by time-out.
    void ExpectSyncTimesOut() {
        bool sent = false;
        EXPECT_EQ(SendSync(kShortTimeoutMs, &sent), nullptr);
        EXPECT_TRUE(sent);
    }
};

TEST_F(Faults, FactoryWithoutQueuesFailsInitEachTimeWithoutLeaks) {
    for (bool persistent : {false, true}) {
        // k picks the NewQueue call that fails. Four threads need four queues, so k from 1 to 4
        // must fail Init, while 5 lies beyond the last request and Init succeeds.
        for (int32_t k = 1; k <= 5; ++k) {
            container::CContainerServices local;
            local.Args().SetAttr("thread_num", "4");
            local.Factory().SetNewQueueFault({k, persistent});
            IMessageService* probe = PluginLibrary().GetInstance()();
            IIoC* probeIoc = Query<IIoC>(probe, qv::ids::kIoC);
            probeIoc->SetConfig(qv::ids::kPublicConfig, &local.Pub());
            probeIoc->SetConfig(qv::ids::kPluginConfig, &local.Plugin());
            probeIoc->SetDependService(qv::ids::kMessageFactory, &local.Factory());
            const int32_t init = PluginLibrary().GetInit()(probe, nullptr);
            EXPECT_EQ(init, k <= 4 ? 1 : 0) << "k " << k << (persistent ? " persistent" : "");
            // With k 3, two queues were already made when the third failed, and both must have
            // been handed back by the failed init itself, before the release below.
            EXPECT_EQ(local.Factory().LiveQueues(), k <= 4 ? 0 : 4) << k;
            probe->Release();
            EXPECT_EQ(local.Problems(), "") << k;
        }
    }
}

TEST_F(Faults, NoMessageForTheRegistrationLeavesTheChannelStarted) {
    services.Factory().SetNewMessageFault({1, true});
    InjectAll();
    ioc->SetDependService(qv::ids::kRouter, &router);
    ASSERT_EQ(Init(), 0);
    manager->Notify(kNotifyStart, 0, 0);
    EXPECT_EQ(channel->GetStatus(), kStatusStarted);
    EXPECT_EQ(Logged(kLogNoRegistrationMessage), 1u);
}

TEST_F(Faults, NoMessageForTheRouterAnswerNeverMakesTheChannelReady) {
    services.Factory().SetNewMessageFault({2, false});  // 1: the request, 2: the router's answer
    InjectAll();
    ioc->SetDependService(qv::ids::kRouter, &router);
    ASSERT_EQ(Init(), 0);
    manager->Notify(kNotifyStart, 0, 0);
    // The router has to have tried its answer before the status means anything: checked earlier,
    // started would be true in any case.
    EXPECT_TRUE(router.AwaitIdle(kHangGuardMs));
    EXPECT_EQ(router.AnswerFailures(), 1);
    EXPECT_EQ(channel->GetStatus(), kStatusStarted);
}

TEST_F(Faults, NoMessageForABusinessAnswerEndsTheSendByItsTimeOut) {
    StartReady();
    // Set after StartReady, because counting begins here and the registration has already used its
    // messages.
    services.Factory().SetNewMessageFault({2, false});  // 1: our request, 2: its answer
    ExpectSyncTimesOut();
    EXPECT_EQ(router.AnswerFailures(), 1);
    EXPECT_EQ(Logged(kLogSyncTimeout), 1u);
}

class RefusingQueues : public Faults, public ::testing::WithParamInterface<int32_t> {};

TEST_P(RefusingQueues, RouterKeepsWhatTheQueueRefused) {
    services.Args().SetAttr("thread_num", "2");
    StartReady();
    // Only now, after the registration answer got through; with a parameter of 1 it would have
    // been refused and the channel would not become ready.
    for (size_t i = 0; i < 2; ++i) {
        services.Factory().QueueAt(i)->SetRefuseEvery(GetParam());
    }
    container::CRecordingPlugin plugin("Alpha");
    const int32_t sendId = biz->RegisterBiz(&plugin);
    const auto sends = static_cast<int32_t>(Scaled(2000, 400));  // enough for every 100th on each queue
    for (int32_t i = 0; i < sends; ++i) {
        ASSERT_EQ(biz->ASYSend(NewMessage(), sendId), 0);
    }
    ASSERT_TRUE(router.AwaitIdle(kHangGuardMs));
    const auto refused = static_cast<int32_t>(router.AnswersRefusedByChannel());
    EXPECT_GT(refused, 0);
    // With a parameter of 1 every answer is refused and the wait is for 0. The exact count
    // afterwards also catches an answer that was refused and delivered all the same.
    ASSERT_TRUE(plugin.AwaitReceived(static_cast<size_t>(sends - refused), kHangGuardMs));
    EXPECT_EQ(static_cast<int32_t>(plugin.ReceivedCount()), sends - refused);
    biz->UnregisterBiz(sendId);
}

// Every message, every second one, and one in a hundred.
INSTANTIATE_TEST_SUITE_P(EveryNth, RefusingQueues, ::testing::Values(1, 2, 100));

TEST_F(Faults, DroppedAnswersAreLostNeverMisdelivered) {
    services.Args().SetAttr("thread_num", "3");
    StartReady();
    // The seed makes the choice of dropped answers repeatable, yet the expected figures come from
    // Dropped(), not from 0.3.
    router.SetSeed(7);
    router.SetDropFraction(0.3);
    container::CRecordingPlugin plugin("Alpha");
    const int32_t sendId = biz->RegisterBiz(&plugin);
    const auto sends = static_cast<int32_t>(Scaled(3000, 50));
    for (int32_t i = 0; i < sends; ++i) {
        ASSERT_EQ(biz->ASYSend(NewMessage(), sendId), 0);
    }
    ASSERT_TRUE(router.AwaitIdle(kHangGuardMs));
    const auto dropped = static_cast<int32_t>(router.Dropped());
    ASSERT_TRUE(plugin.AwaitReceived(static_cast<size_t>(sends - dropped), kHangGuardMs));
    WaitUntil([&] { return AsyncCounters().ans_can_transfer == sends - dropped; });
    // If 900 of 3000 answers were dropped, this expects {3000, 3000, 0, 2100, 2100, 0}: sends are
    // counted in full, answers only as far as they arrived.
    EXPECT_EQ(AsyncCounters(), (Counters{sends, sends, 0, sends - dropped, sends - dropped, 0}));
    biz->UnregisterBiz(sendId);
}

TEST_F(Faults, DuplicatedAnswersReachOnlyTheirOwnSender) {
    services.Args().SetAttr("thread_num", "4");
    StartReady();
    router.SetDuplicate(true);
    const auto sends = static_cast<int32_t>(Scaled(2000, 20));
    for (int32_t i = 0; i < sends; ++i) {
        IEsbMessage* request = NewMessage();
        // Marks the request with its round; the router's answer carries the mark back, so a late
        // copy from an earlier round would show the wrong number.
        request->GetItem(kRoutingItem)->SetInt(i, 4);
        bool sent = false;
        IEsbMessage* answer = biz->SYNSendRecvMsg(request, &sent, kHangGuardMs);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->GetItem(kRoutingItem)->GetInt(4), i);
        answer->Release();
    }
    ASSERT_TRUE(router.AwaitIdle(kHangGuardMs));
    // Each second copy finds its slot done (counted) or lent again (stale);
    // a worker counts or logs it after it counted the copy's arrival.
    WaitUntil([&] { return SyncCounters().ans_cant_transfer + static_cast<int32_t>(Logged(kLogLateAnswer)) == sends; });
    const Counters sync = SyncCounters();
    // Each request brings two answers: for 2000 sends, 4000 enter, 2000 are handed out, and the
    // other 2000 are those awaited above as refused or logged late.
    EXPECT_EQ(sync.ans_enter, 2 * sends);
    EXPECT_EQ(sync.ans_can_transfer, sends);
}

TEST_F(Faults, AnswersDelayedPastTheTimeOutAreReleased) {
    StartReady();
    // Twenty times the 1 ms time-out used below, so the sender has normally given up before its
    // answer arrives.
    router.SetDelayMs(20);
    const auto sends = static_cast<int32_t>(Scaled(50, 5));
    for (int32_t i = 0; i < sends; ++i) {
        bool sent = false;
        EXPECT_EQ(SendSync(1, &sent), nullptr);
        EXPECT_TRUE(sent);
    }
    ASSERT_TRUE(router.AwaitIdle(kHangGuardMs));
    WaitUntil([&] { return SyncCounters().ans_enter == sends; });
    const Counters sync = SyncCounters();
    EXPECT_EQ(sync.ans_can_transfer, 0);
    // Abandoned, stale, or (on a slow machine) just late and released by
    // the sender itself: never handed out.
    EXPECT_LE(sync.ans_cant_transfer + static_cast<int32_t>(Logged(kLogLateAnswer)), sends);
    EXPECT_EQ(Logged(kLogSyncTimeout), static_cast<size_t>(sends));
}

TEST_F(Faults, ReorderedAnswersEachFindTheirSender) {
    services.Args().SetAttr("thread_num", "4");
    StartReady();
    // Set after the registration is answered, which would otherwise be held as well.
    router.SetMode(container::RouterMode::kHold);
    constexpr int kSenders = 16;
    std::vector<std::future<int32_t>> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(std::async(std::launch::async, [this, s] {
            IEsbMessage* request = NewMessage();
            request->GetItem(kRoutingItem)->SetInt(s, 4);
            bool sent = false;
            IEsbMessage* answer = biz->SYNSendRecvMsg(request, &sent, kHangGuardMs);
            const int32_t token = answer != nullptr ? answer->GetItem(kRoutingItem)->GetInt(4) : -1;
            if (answer != nullptr) {
                answer->Release();
            }
            return token;
        }));
    }
    // All 16 must be held before the IDs are copied; a sender that came later would be missing
    // from the list and wait until its time-out.
    ASSERT_TRUE(router.AwaitHeld(kSenders, kHangGuardMs));
    std::vector<int32_t> held = router.HeldSendIds();
    std::reverse(held.begin(), held.end());
    for (int32_t sendId : held) {
        router.DeliverHeldFor(sendId);
    }
    for (int s = 0; s < kSenders; ++s) {
        EXPECT_EQ(senders[static_cast<size_t>(s)].get(), s);
    }
}

TEST_F(Faults, RandomSendIdsNeverReachAPluginOrASender) {
    services.Args().SetAttr("thread_num", "2");
    StartReady();
    container::CRecordingPlugin plugin("Alpha");
    const int32_t registered = biz->RegisterBiz(&plugin);
    router.SetMode(container::RouterMode::kHold);
    std::future<IEsbMessage*> waiting = std::async(std::launch::async, [this] {
        bool sent = false;
        return biz->SYNSendRecvMsg(NewMessage(), &sent, kHangGuardMs);
    });
    ASSERT_TRUE(router.AwaitHeld(1, kHangGuardMs));
    const int32_t waitingId = router.HeldSendIds()[0];
    std::mt19937 random(12345);
    const auto injections = static_cast<int32_t>(Scaled(10000, 200));
    for (int32_t i = 0; i < injections; ++i) {
        // The generator yields 32 bits, so negative IDs occur too; the fixed seed gives the same
        // sequence on each run.
        auto sendId = static_cast<int32_t>(random());
        if (sendId == registered || sendId == waitingId) {
            // Either live ID would be a genuine match and spoil the check, so one flipped bit
            // turns it into an ID that nobody holds.
            sendId ^= 1 << 13;  // another sequence number
        }
        EXPECT_EQ(router.PushAnswer(channel, sendId), 0);
    }
    // An injected ID may be of either kind, so only the sum of both counters is known. The held
    // answer has not entered yet and is not part of it.
    WaitUntil([&] { return SyncCounters().ans_enter + AsyncCounters().ans_enter == injections; });
    // Entry is counted before the answer is dealt with; once only the held
    // answer is live, every injected one was released or handed on.
    WaitUntil([&] { return services.Ledger().Live() == 1; });
    EXPECT_EQ(plugin.ReceivedCount(), 0u);
    EXPECT_EQ(AsyncCounters().ans_can_transfer, 0);
    // Delivered last: the waiting send must still get its own answer after all the injected ones.
    router.DeliverHeld(-1);
    IEsbMessage* answer = waiting.get();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetItem(kRoutingItem)->GetInt(kRoutingSendId), waitingId);
    answer->Release();
    biz->UnregisterBiz(registered);
}

TEST_F(Faults, TinyTimeOutsRacingAnswersLoseOrDuplicateNothing) {
    services.Args().SetAttr("thread_num", "2");
    StartReady();
    const auto rounds = static_cast<int32_t>(Scaled(4000, 100));
    int32_t answered = 0;
    for (int32_t i = 0; i < rounds; ++i) {
        // Even rounds wait 0 ms and odd ones 1 ms, so an answer can arrive on either side of the
        // time-out.
        if (IEsbMessage* answer = SendSync(i % 2)) {  // 0 and 1 ms
            answer->Release();
            ++answered;
        }
    }
    ASSERT_TRUE(router.AwaitIdle(kHangGuardMs));
    WaitUntil([&] { return SyncCounters().ans_enter == rounds; });
    // An answer is counted on entry, and as refused or logged as late only
    // afterwards; once nothing is live every answer has been dealt with.
    WaitUntil([&] { return services.Ledger().Live() == 0; });
    const Counters sync = SyncCounters();
    EXPECT_EQ(sync.enter, rounds);
    EXPECT_EQ(sync.can_transfer, rounds);
    EXPECT_EQ(sync.ans_can_transfer, answered);
    // Every answer was returned, found its slot abandoned, was stale, or
    // slipped in just after a time-out and was released by its sender.
    const int32_t justLate = rounds - answered - sync.ans_cant_transfer - static_cast<int32_t>(Logged(kLogLateAnswer));
    // For 4000 rounds with 2500 answered, 900 refused and 590 logged late, 10 remain as just late.
    // A negative rest would mean some answer was accounted for twice.
    EXPECT_GE(justLate, 0);
    EXPECT_EQ(Logged(kLogSyncTimeout), static_cast<size_t>(rounds - answered));
}

TEST_F(Faults, StopWhileSixtyFourSendersWaitLetsThemTimeOut) {
    services.Args().SetAttr("thread_num", "4");
    StartReady();
    router.SetMode(container::RouterMode::kHold);
    constexpr int kSenders = 64;
    std::vector<std::future<bool>> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(std::async(std::launch::async, [this] {
            bool sent = false;
            // Nothing is delivered in hold mode, so each sender can only end by its own time-out,
            // which must work without the workers after the stop.
            IEsbMessage* answer = SendSync(200, &sent);
            return answer == nullptr && sent;
        }));
    }
    ASSERT_TRUE(router.AwaitHeld(kSenders, kHangGuardMs));
    manager->Notify(kNotifyStop, 0, 0);
    for (auto& sender : senders) {
        EXPECT_TRUE(sender.get());
    }
    EXPECT_EQ(Logged(kLogSyncTimeout), static_cast<size_t>(kSenders));
    EXPECT_EQ(Manage(kGetSendIdInfo).At(0, 2).intValue, 1000) << "every send ID is back";
}

TEST_F(Faults, ManyLifecyclesInARow) {
    const int64_t cycles = Scaled(1000, 20);
    for (int64_t cycle = 0; cycle < cycles; ++cycle) {
        // The fixture or the previous cycle left a channel; it goes first, and the new one is made
        // against the same services and router.
        Destroy();
        CreateChannel();
        StartReady();
        container::CRecordingPlugin plugin("cycle");
        const int32_t sendId = biz->RegisterBiz(&plugin);
        ASSERT_EQ(biz->ASYSend(NewMessage(), sendId), 0);
        IEsbMessage* answer = SendSync(kHangGuardMs);
        ASSERT_NE(answer, nullptr) << cycle;
        answer->Release();
        ASSERT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
        biz->UnregisterBiz(sendId);
        manager->Notify(kNotifyStop, 0, 0);
        // The router outlives the channel, so it must be done with its answers before the next
        // cycle destroys their receiver.
        ASSERT_TRUE(router.AwaitIdle(kHangGuardMs));
    }
    // The channel runs with one queue here, and the last one is still alive; a queue left behind
    // in each cycle would add up.
    EXPECT_EQ(services.Factory().LiveQueues(), 1) << "only the last channel's queue";
}

}  // namespace
}  // namespace qvtest
