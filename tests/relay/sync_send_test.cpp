// Synchronous send and the wait for its answer, through the loaded library:
// results, ownership, counters, trace order, and every race between an
// answer and its sender, each driven by a sync point rather than a sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "container/message.h"
#include "relay/send_id.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"
#include "tests/support/gbk.h"

namespace qvtest {
namespace {

using qv::MakeSendId;

// Long enough never to pass while a test drives the race it waits for.
constexpr int32_t kLongWaitMs = kHangGuardMs;

// The answer belongs to whoever holds the result and must be released there. It is null when the
// send was refused, timed out or was ended by a stop, so the flag is needed to tell a refusal from
// the other two.
struct SendResult {
    IEsbMessage* answer;
    bool sent;
};

// What a check expects of the sent flag. The flag starts as the other
// value, so a channel that never writes it fails the check.
enum class Expect { kNotSent, kSent };

class SyncSend : public FlowChannel {
protected:
    SendResult Send(IEsbMessage* request, int32_t timeoutMs, Expect expected) {
        bool sent = expected != Expect::kSent;
        IEsbMessage* answer = biz->SYNSendRecvMsg(request, &sent, timeoutMs);
        return {answer, sent};
    }
    // Sends on another thread; the future gives the result.
    std::future<SendResult> SendAsync(int32_t timeoutMs, Expect expected) {
        // Made on the calling thread and captured by value, because this function's locals are
        // gone while the send still runs. The future comes from std::async, so its destructor
        // waits for the send to end: a test must deliver the answer, stop the channel or let the
        // time-out pass before the future leaves scope.
        IEsbMessage* request = NewMessage();
        return std::async(std::launch::async,
                          [this, request, timeoutMs, expected] { return Send(request, timeoutMs, expected); });
    }
    // The channel stamps the send ID into the routing item, and the router's answer carries it
    // back, so this reads a stamped request and an answer alike.
    int32_t SendIdOf(IEsbMessage* message) { return message->GetItem(kRoutingItem)->GetInt(kRoutingSendId); }
    // Free send IDs of the synchronous pool. The tests that read it leave max_capacity alone and
    // expect 1000 once every send has ended; a smaller number means that an ID was not given back.
    int32_t SyncFree() { return Manage(kGetSendIdInfo).At(0, 2).intValue; }
};

// Covers both refusals that come before any work on the request: a channel that is not ready, and
// a null request on one that is. Both still count, as enter and cant_transfer.
TEST_F(SyncSend, NotReadyOrNullRefusesUntracedAndUnlogged) {
    InjectAll();
    ASSERT_EQ(Init(), 0);
    Manage(kStartFilter);
    IEsbMessage* request = NewMessage();
    SendResult result = Send(request, 10, Expect::kNotSent);
    EXPECT_EQ(result.answer, nullptr);
    EXPECT_FALSE(result.sent);
    // The refusal comes before the stamping, so the request goes back to its owner without a
    // routing item.
    EXPECT_EQ(container::CMessage::From(request)->FindItem(kRoutingItem), nullptr);
    EXPECT_EQ(SyncCounters(), (Counters{1, 0, 1, 0, 0, 0}));
    request->Release();

    ioc->SetDependService(qv::ids::kRouter, &router);
    manager->Notify(kNotifyStart, 0, 0);
    ASSERT_TRUE(WaitForStatus(kStatusReady));
    // Taken once the channel is ready, so that records written on the way there do not matter and
    // a difference can come only from the null send.
    const size_t traced = services.TraceWriter().Count();
    result = Send(nullptr, 10, Expect::kNotSent);
    EXPECT_EQ(result.answer, nullptr);
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(SyncCounters(), (Counters{2, 0, 2, 0, 0, 0}));
    EXPECT_EQ(services.Log().Count(), 0u);
    EXPECT_EQ(services.TraceWriter().Count(), traced);
}

// Each send ends before the next begins, so slot 1 is free again and is lent again although 999
// others are free. Only the sequence moves, 0, 1, 2, which makes the three send IDs differ.
TEST_F(SyncSend, AnswerComesBackToTheSenderAndItsSendIdReturnsToThePool) {
    StartReady();
    for (uint32_t sequence = 0; sequence < 3; ++sequence) {
        const SendResult result = Send(NewMessage(), kLongWaitMs, Expect::kSent);
        ASSERT_NE(result.answer, nullptr);
        EXPECT_TRUE(result.sent);
        EXPECT_EQ(SendIdOf(result.answer), MakeSendId(1, sequence, false)) << "slot 1, one sequence further each time";
        result.answer->Release();
    }
    EXPECT_EQ(SyncCounters(), (Counters{3, 3, 0, 3, 3, 0}));
    EXPECT_EQ(SyncFree(), 1000);
}

// The flag is optional, for a send that succeeds and for one that is refused; the second call
// passes null for the request as well.
TEST_F(SyncSend, NullSentFlagIsNotWritten) {
    StartReady();
    IEsbMessage* answer = biz->SYNSendRecvMsg(NewMessage(), nullptr, kLongWaitMs);
    ASSERT_NE(answer, nullptr);
    answer->Release();
    EXPECT_EQ(biz->SYNSendRecvMsg(nullptr, nullptr, 0), nullptr);
}

// A refusal by the router comes late: the send ID was lent and stamped by then. The channel must
// take the ID back, log the refusal and leave the request to its caller, who releases it at the
// end.
TEST_F(SyncSend, RefusedRequestStaysWithTheCallerStamped) {
    StartReady();
    router.SetMode(container::RouterMode::kRefuse);
    IEsbMessage* request = NewMessage();
    const SendResult result = Send(request, kLongWaitMs, Expect::kNotSent);
    EXPECT_EQ(result.answer, nullptr);
    EXPECT_FALSE(result.sent);
    const auto records = services.Log().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].where, "CQVChannelImpl::SYNSendRecvMsg");
    EXPECT_EQ(records[0].code, kLogRouterRefused);
    EXPECT_EQ(records[0].text, Gbk("发送给Router失败"));
    EXPECT_FALSE(container::CMessage::From(request)->IsReleased());
    // The stamp stays in the request although the ID is back in the pool, as the 1000 free ones
    // below show. The value 1 is slot 1 with sequence 0.
    EXPECT_EQ(SendIdOf(request), 1);
    EXPECT_EQ(SyncCounters(), (Counters{1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(SyncFree(), 1000);
    request->Release();
}

// The time-out gives the send ID back, but the slot keeps its sequence until it is lent again. The
// late answer therefore still matches the slot and is counted as ans_cant_transfer, without a log
// record.
TEST_F(SyncSend, TimeOutThenLateAnswerWhileTheSlotStillHoldsTheSend) {
    StartReady();
    router.SetMode(container::RouterMode::kHold);
    const SendResult result = Send(NewMessage(), 1, Expect::kSent);
    EXPECT_EQ(result.answer, nullptr);
    EXPECT_TRUE(result.sent);
    ASSERT_EQ(Logged(kLogSyncTimeout), 1u);
    EXPECT_EQ(services.Log().Records()[0].text, Gbk("应答超时"));
    EXPECT_EQ(SyncCounters(), (Counters{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(SyncFree(), 1000);

    router.DeliverHeld(-1);
    // A worker delivers the answer on its own thread, so the counter has to be awaited before all
    // six are compared.
    WaitUntil([&] { return SyncCounters().ans_cant_transfer == 1; });
    EXPECT_EQ(SyncCounters(), (Counters{1, 1, 0, 1, 0, 1}));
    EXPECT_EQ(services.Log().Count(), 1u) << "no record for an answer whose slot is still its own";
}

// The second send borrows slot 1 again with sequence 1, so the held answer for sequence 0 no
// longer matches. It must be logged as late and must not wake or reach the new sender.
TEST_F(SyncSend, LateAnswerAfterSlotReuseIsStaleAndTheNewSenderGetsItsOwn) {
    StartReady();
    router.SetMode(container::RouterMode::kHold);
    EXPECT_EQ(Send(NewMessage(), 1, Expect::kSent).answer, nullptr);  // send ID 1 times out, its answer held
    std::future<SendResult> second = SendAsync(kLongWaitMs, Expect::kSent);
    // Two held requests prove that the second send has its slot. Without this wait the late answer
    // could arrive before the slot is lent again, which is the case of the test before.
    ASSERT_TRUE(router.AwaitHeld(2, kHangGuardMs));
    EXPECT_EQ(router.HeldSendIds(), (std::vector<int32_t>{1, MakeSendId(1, 1, false)}));
    router.DeliverHeldFor(1);
    ASSERT_TRUE(services.Log().AwaitCount(kLogLateAnswer, 1, kHangGuardMs));
    // Record 0 is the time-out of the first send, so the late answer is record 1.
    EXPECT_EQ(services.Log().Records()[1].text, Gbk("超时应答包回来"));
    router.DeliverHeld(-1);
    const SendResult result = second.get();
    ASSERT_NE(result.answer, nullptr);
    EXPECT_EQ(SendIdOf(result.answer), MakeSendId(1, 1, false));
    result.answer->Release();
    // Both answers count as ans_enter, but the stale one is in neither of the other answer
    // counters: 2 entered, 1 transferred, 0 not transferred.
    EXPECT_EQ(SyncCounters(), (Counters{2, 2, 0, 2, 1, 0}));
}

// The first answer has ended the send and its slot is free but not lent again, so the second one
// matches the slot and finds no sender. It ends as ans_cant_transfer, unlogged, and the channel
// has to release it.
TEST_F(SyncSend, SecondAnswerToTheSameSendIsCountedAndReleased) {
    StartReady();
    const SendResult result = Send(NewMessage(), kLongWaitMs, Expect::kSent);
    ASSERT_NE(result.answer, nullptr);
    const int32_t sendId = SendIdOf(result.answer);
    result.answer->Release();
    EXPECT_EQ(router.PushAnswer(channel, sendId), 0);
    WaitUntil([&] { return SyncCounters().ans_cant_transfer == 1; });
    EXPECT_EQ(SyncCounters(), (Counters{1, 1, 0, 2, 1, 1}));
    EXPECT_EQ(services.Log().Count(), 0u);
}

TEST_F(SyncSend, NegativeTimeOutWaitsForTheAnswer) {
    StartReady();
    router.SetMode(container::RouterMode::kHold);
    std::future<SendResult> pending = SendAsync(-1, Expect::kSent);
    ASSERT_TRUE(router.AwaitHeld(1, kHangGuardMs));
    router.DeliverHeld(-1);
    const SendResult result = pending.get();
    ASSERT_NE(result.answer, nullptr);
    result.answer->Release();
}

// With one send ID in all, the first sender keeps it for as long as its answer is held. The second
// finds the pool empty and returns without using its long time-out.
TEST_F(SyncSend, SecondSenderBeyondTheCapacityFailsAtOnceButIsTraced) {
    services.Args().SetAttr("max_capacity", "1");
    StartReady();
    router.SetMode(container::RouterMode::kHold);
    std::future<SendResult> waiting = SendAsync(kLongWaitMs, Expect::kSent);
    // Makes sure that the first sender has the ID before the second one asks; otherwise either of
    // them could be refused.
    ASSERT_TRUE(router.AwaitHeld(1, kHangGuardMs));
    Manage(kStartFilter);
    services.TraceWriter().Clear();
    IEsbMessage* request = NewMessage();
    const SendResult refused = Send(request, kLongWaitMs, Expect::kNotSent);
    EXPECT_EQ(refused.answer, nullptr);
    EXPECT_FALSE(refused.sent);
    const auto records = services.Log().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, kLogNoSyncSendId);
    EXPECT_EQ(records[0].text, Gbk("没有可用的同步发送ID"));
    // The incoming request is traced before a send ID is looked for, and the refusal comes before
    // the router is reached, so there is one record and no "qv-->router".
    ASSERT_EQ(services.TraceWriter().Count(), 1u);
    EXPECT_EQ(services.TraceWriter().Records()[0].label, "OtherSYNInMsg");
    request->Release();
    router.DeliverHeld(-1);
    waiting.get().answer->Release();
    EXPECT_EQ(SyncCounters(), (Counters{2, 1, 1, 1, 1, 0})) << "the refusal counts as cant_transfer";
}

// Two senders wait without limit and one with a long time-out; the stop must end all three. To the
// caller it looks like a time-out: no answer, yet sent is true, since the router has taken the
// request.
TEST_F(SyncSend, StopEndsEveryWaitingSenderAsATimeOutWould) {
    StartReady();
    router.SetMode(container::RouterMode::kHold);
    std::vector<std::future<SendResult>> waiting;
    for (const int32_t timeoutMs : {-1, -1, kLongWaitMs}) {
        waiting.push_back(SendAsync(timeoutMs, Expect::kSent));
    }
    ASSERT_TRUE(router.AwaitHeld(waiting.size(), kHangGuardMs));
    manager->Notify(kNotifyStop, 0, 0);
    for (std::future<SendResult>& sender : waiting) {
        ASSERT_EQ(sender.wait_for(std::chrono::milliseconds(kHangGuardMs)), std::future_status::ready);
        const SendResult result = sender.get();
        EXPECT_EQ(result.answer, nullptr);
        EXPECT_TRUE(result.sent);
    }
    // A sender that arrives after the stop waits no more than they did.
    const SendResult late = Send(NewMessage(), -1, Expect::kSent);
    EXPECT_EQ(late.answer, nullptr);
    EXPECT_TRUE(late.sent);

    // Three waiting senders and the late one make four time-out records, and four can_transfer
    // with no answer entered.
    EXPECT_EQ(Logged(kLogSyncTimeout), 4u);
    EXPECT_EQ(SyncCounters(), (Counters{4, 4, 0, 0, 0, 0}));
    EXPECT_EQ(SyncFree(), 1000) << "every send ID is back";
    // Their answers find no worker; the channel hands them back with its queues.
    router.DeliverHeld(-1);
}

TEST_F(SyncSend, DestroyingAStartedChannelEndsItsWaitingSender) {
    StartReady();
    router.SetMode(container::RouterMode::kHold);
    std::future<SendResult> waiting = SendAsync(-1, Expect::kSent);
    ASSERT_TRUE(router.AwaitHeld(1, kHangGuardMs));
    // The held answer goes first, so that nothing is left to deliver to a destroyed channel and
    // the destruction alone can end the wait.
    router.DropHeld();
    Destroy();
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(kHangGuardMs)), std::future_status::ready);
    const SendResult result = waiting.get();
    EXPECT_EQ(result.answer, nullptr);
    EXPECT_TRUE(result.sent);
}

// One exchange gives four records in a fixed order: request in, request to the router, answer from
// the router, answer to the caller. The length is that of the label without its terminator, such
// as 13 for "OtherSYNInMsg".
TEST_F(SyncSend, TraceRecordsFollowTheExchange) {
    StartReady();
    Manage(kStartFilter);
    services.TraceWriter().Clear();
    const SendResult result = Send(NewMessage(), kLongWaitMs, Expect::kSent);
    ASSERT_NE(result.answer, nullptr);
    std::vector<std::pair<std::string, int32_t>> labels;
    for (const auto& record : services.TraceWriter().Records()) {
        labels.emplace_back(record.label, record.length);
    }
    EXPECT_EQ(labels, (std::vector<std::pair<std::string, int32_t>>{
                          {"OtherSYNInMsg", 13}, {"qv-->router", 11}, {"Router-->qv", 11}, {"OthAnsSYNInMsg", 14}}));
    // Compares pointers, so it has to come before the release: the traced message is the very one
    // the caller gets.
    EXPECT_EQ(services.TraceWriter().Records()[3].message, result.answer);
    result.answer->Release();

    router.SetMode(container::RouterMode::kHold);
    services.TraceWriter().Clear();
    EXPECT_EQ(Send(NewMessage(), 1, Expect::kSent).answer, nullptr);
    for (const auto& record : services.TraceWriter().Records()) {
        EXPECT_NE(record.label, "OthAnsSYNInMsg") << "a timed-out send has no answer to trace";
    }
}

// Each request carries a token of its own, s * 300 + i, so 0 to 2399 over 8 senders. An answer
// handed to the wrong sender shows up as a foreign token even when every count is right.
TEST_F(SyncSend, ConcurrentSendersEachGetTheirOwnAnswer) {
    services.Args().SetAttr("thread_num", "4");
    StartReady();
    constexpr int kSenders = 8;
    constexpr int kRounds = 300;
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    for (int s = 0; s < kSenders; ++s) {
        // The sender's number is captured by value because the loop changes it while the threads
        // run; the rest outlives them, as they are joined below.
        senders.emplace_back([&, s] {
            for (int i = 0; i < kRounds; ++i) {
                IEsbMessage* request = NewMessage();
                const int32_t token = s * kRounds + i;
                request->GetItem(kRoutingItem)->SetInt(token, 4);  // carried back by the router
                bool sent = false;
                IEsbMessage* answer = biz->SYNSendRecvMsg(request, &sent, kLongWaitMs);
                if (answer == nullptr || answer->GetItem(kRoutingItem)->GetInt(4) != token) {
                    wrong.fetch_add(1);
                }
                if (answer != nullptr) {
                    answer->Release();
                }
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    const int total = kSenders * kRounds;
    EXPECT_EQ(SyncCounters(), (Counters{total, total, 0, total, total, 0}));
    EXPECT_EQ(SyncFree(), 1000);
}

}  // namespace
}  // namespace qvtest
