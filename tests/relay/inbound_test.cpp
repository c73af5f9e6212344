// The inbound path: round-robin spreading, trace notes, the registration
// answer and delivery by send ID, through the loaded library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/message.h"
#include "relay/send_id.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"
#include "tests/support/gbk.h"

namespace qvtest {
namespace {

using qv::MakeSendId;

// Fixture for messages travelling from the router into the channel. Tests that call InitWorkers
// look at queue depths while nothing pops; tests that call StartReady have workers running and
// must wait for their results.
class Inbound : public FlowChannel {
protected:
    // Initialises without starting: pushed messages stay in their queues.
    void InitWorkers(int workers) {
        // The worker count has to be in the arguments before Init runs, because the queues read
        // later through QueueAt(0) to QueueAt(workers - 1) depend on it.
        services.Args().SetAttr("thread_num", std::to_string(workers));
        InjectAll();
        ASSERT_EQ(Init(), 0);
    }
    // The queue whose depth grows when one more message is pushed.
    int PushAndFindQueue(int workers) {
        // Takes every queue's depth, pushes one message and returns the index whose depth changed,
        // or -1 if none did. This holds only while no worker runs; a pop in between would hide the
        // push.
        std::vector<int32_t> before;
        for (int i = 0; i < workers; ++i) {
            before.push_back(services.Factory().QueueAt(static_cast<size_t>(i))->Count());
        }
        EXPECT_EQ(channel->PushMsg(NewMessage(), 0), 0);
        for (int i = 0; i < workers; ++i) {
            if (services.Factory().QueueAt(static_cast<size_t>(i))->Count() != before[static_cast<size_t>(i)]) {
                return i;
            }
        }
        return -1;
    }
    // Pushes a message whose routing item carries `sendId`, as the router would.
    IEsbMessage* AnswerFor(int32_t sendId) {
        IEsbMessage* answer = NewMessage();
        // SetInt takes the value first and the index second. The message belongs to the caller
        // until PushMsg returns 0.
        answer->GetItem(kRoutingItem)->SetInt(sendId, kRoutingSendId);
        return answer;
    }
    void PushAndWaitProcessed(IEsbMessage* message) {
        // The count is read before the push because a worker may release the message before
        // PushMsg even returns. This helper fits only messages that the channel releases itself;
        // one kept by a plug-in would leave the wait unfulfilled.
        const int64_t before = services.Ledger().Released();
        ASSERT_EQ(channel->PushMsg(message, 7), 0);
        WaitUntil([&] { return services.Ledger().Released() > before; });
    }
};

struct RoundRobinCase {
    int workers;
    std::vector<int> queues;
};

class RoundRobin : public Inbound, public ::testing::WithParamInterface<RoundRobinCase> {};

// Push number i, counted from 0, lands in queue (i + 1) % workers. With 3 workers that gives 1, 2,
// 0 and then the same again; with 1 worker it is 1 % 1 = 0 each time.
TEST_P(RoundRobin, StartsAtQueueOneAndWraps) {
    const RoundRobinCase& c = GetParam();
    InitWorkers(c.workers);
    std::vector<int> seen;
    for (size_t i = 0; i < c.queues.size(); ++i) {
        seen.push_back(PushAndFindQueue(c.workers));
    }
    EXPECT_EQ(seen, c.queues);
    // The queued messages go back to the factory with their queues.
}

INSTANTIATE_TEST_SUITE_P(Workers, RoundRobin,
                         ::testing::Values(RoundRobinCase{3, {1, 2, 0, 1, 2, 0}}, RoundRobinCase{2, {1, 0, 1, 0}},
                                           RoundRobinCase{1, {0, 0, 0}}));

TEST_F(Inbound, PushProbesNotesAndPassesTheQueueResultOn) {
    InitWorkers(1);
    IEsbMessage* message = NewMessage();
    ASSERT_EQ(channel->PushMsg(message, 99), 0);
    auto* pushed = container::CMessage::From(message);
    EXPECT_EQ(pushed->LastProbe(), kProbeOnPush);
    // Only the push note is there, since no worker has popped the message.
    EXPECT_EQ(pushed->Notes(), std::vector<std::string>{"Push To qv"});

    // The single queue is the only possible target, so the refusal must come back through PushMsg.
    // Ownership then stays with the caller, which is why the test releases the message itself.
    services.Factory().QueueAt(0)->SetRefusePushes(true);
    IEsbMessage* refused = NewMessage();
    EXPECT_NE(channel->PushMsg(refused, 0), 0);
    EXPECT_FALSE(container::CMessage::From(refused)->IsReleased()) << "the router keeps what the queue refused";
    refused->Release();
}

// A refused push does not take the message, so the one pushed before Init is still the test's to
// release at the end.
TEST_F(Inbound, PushWithoutQueuesOrMessageIsRefused) {
    IEsbMessage* message = NewMessage();
    EXPECT_NE(channel->PushMsg(message, 0), 0) << "before init";
    EXPECT_NE(channel->PushMsg(nullptr, 0), 0);
    InitWorkers(2);
    EXPECT_NE(channel->PushMsg(nullptr, 0), 0);
    // Both depths are added up because the test need not know whose turn it was; 0 shows that the
    // null message was queued nowhere.
    EXPECT_EQ(services.Factory().QueueAt(1)->Count() + services.Factory().QueueAt(0)->Count(), 0);
    message->Release();
}

TEST_F(Inbound, RegistrationAnswerIsTracedReleasedAndCountsNothing) {
    StartReady();
    // Tracing starts after StartReady, so the single record expected below belongs to the answer
    // pushed here and not to start-up.
    Manage(kStartFilter);
    IEsbMessage* answer = NewMessage();
    answer->GetItem(kAnswerKindItem)->SetInt(kRegistrationAnswerOtherKind, 0);
    answer->GetItem(kAnswerStateItem)->SetInt(kRegistrationAnswerMark, 0);
    PushAndWaitProcessed(answer);
    EXPECT_EQ(channel->GetStatus(), kStatusReady);
    const auto records = services.TraceWriter().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].label, "Router-->qv");
    EXPECT_EQ(SyncCounters(), Counters{});
    EXPECT_EQ(AsyncCounters(), Counters{});
}

// Each pair misses the registration answer by one value: first the state is one too low, then the
// kind is one too high. Both must therefore take the ordinary delivery path and be counted.
TEST_F(Inbound, NearRegistrationAnswersAreDeliveredBySendId) {
    StartReady();
    for (auto [kind, state] : {std::pair{kRegistrationAnswerOtherKind, kRegistrationAnswerMark - 1},
                               std::pair{kRegistrationAnswerOtherKind + 1, kRegistrationAnswerMark}}) {
        IEsbMessage* answer = NewMessage();
        answer->GetItem(kAnswerKindItem)->SetInt(kind, 0);
        answer->GetItem(kAnswerStateItem)->SetInt(state, 0);
        PushAndWaitProcessed(answer);  // send ID 0: wait slot 0, where nobody waits
    }
    // Both answers count as entered and again in the last field. Send ID 0 is slot 0 with sequence
    // 0, which differs from a stale ID in that nothing is logged.
    EXPECT_EQ(SyncCounters(), (Counters{0, 0, 0, 2, 0, 2}));
    EXPECT_EQ(services.Log().Count(), 0u);
}

TEST_F(Inbound, PoppedMessagesCarryBothNotes) {
    StartReady();
    container::CRecordingPlugin plugin("Beta");
    // Keeping the message stops it from being released on receipt, so its notes can still be read.
    // ReleaseKept must follow once the checks are done.
    plugin.SetKeepMessages(true);
    const int32_t sendId = biz->RegisterBiz(&plugin);
    IEsbMessage* answer = AnswerFor(sendId);
    ASSERT_EQ(channel->PushMsg(answer, 0), 0);
    ASSERT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
    EXPECT_EQ(container::CMessage::From(answer)->Notes(), (std::vector<std::string>{"Push To qv", "Pop From qv"}));
    plugin.ReleaseKept();
}

TEST_F(Inbound, NotesCarryTheNameSetLastBeforeStart) {
    channel->SetName("first");
    // The second name replaces the first, and both notes must show it.
    channel->SetName("orders");
    StartReady();
    container::CRecordingPlugin plugin("Beta");
    plugin.SetKeepMessages(true);
    IEsbMessage* answer = AnswerFor(biz->RegisterBiz(&plugin));
    ASSERT_EQ(channel->PushMsg(answer, 0), 0);
    ASSERT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
    EXPECT_EQ(container::CMessage::From(answer)->Notes(),
              (std::vector<std::string>{"Push To orders", "Pop From orders"}));
    plugin.ReleaseKept();
}

TEST_F(Inbound, AsyncAnswerGoesToItsPluginTracedBeforeOnReceive) {
    StartReady();
    Manage(kStartFilter);
    container::CRecordingPlugin plugin("Beta");
    plugin.SetKeepMessages(true);
    const int32_t sendId = biz->RegisterBiz(&plugin);
    size_t recordsAtReceive = 0;
    // The hook notes how many trace records exist at the moment of delivery. A value of 2 proves
    // that the record naming the plug-in was written before it got the message.
    plugin.SetOnReceive([&](IEsbMessage*) { recordsAtReceive = services.TraceWriter().Count(); });
    IEsbMessage* answer = AnswerFor(sendId);
    ASSERT_EQ(channel->PushMsg(answer, 0), 0);
    ASSERT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
    const auto records = services.TraceWriter().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].label, "qv-->Beta");
    // The length is that of the label: 2 for "qv", 3 for the arrow and 4 for "Beta".
    EXPECT_EQ(records[1].length, 9);
    EXPECT_EQ(recordsAtReceive, 2u);
    EXPECT_FALSE(container::CMessage::From(answer)->IsReleased());
    // The plug-in can report receipt before the worker has raised this counter, so reading it at
    // once could fail.
    WaitUntil([&] { return AsyncCounters().ans_can_transfer == 1; });
    EXPECT_EQ(AsyncCounters(), (Counters{0, 0, 0, 1, 1, 0}));
    plugin.ReleaseKept();
}

TEST_F(Inbound, AsyncAnswerWithoutItsPluginIsLoggedAndReleased) {
    StartReady();
    Manage(kStartFilter);
    // Slot 5 carries the async flag but no plug-in was registered, so the lookup fails and the
    // channel has to release the answer.
    PushAndWaitProcessed(AnswerFor(MakeSendId(5, 0, true)));
    const auto records = services.Log().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].where, "CQVChannelImpl::doRecvMsg");
    EXPECT_EQ(records[0].code, kLogSenderNotRegistered);
    EXPECT_EQ(records[0].text, Gbk("应答的发送者还没有注册"));
    EXPECT_EQ(AsyncCounters(), (Counters{0, 0, 0, 1, 0, 1}));
    EXPECT_EQ(services.TraceWriter().Count(), 1u) << "only Router-->qv";
}

TEST_F(Inbound, SyncAnswersNoSlotHoldsAreStale) {
    StartReady();
    // Slot 0 with sequence 1, and a slot beyond the table of 1000.
    for (int32_t sendId : {MakeSendId(0, 1, false), MakeSendId(1500, 0, false), MakeSendId(7, 3, false)}) {
        PushAndWaitProcessed(AnswerFor(sendId));
    }
    const auto records = services.Log().Records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) {
        EXPECT_EQ(record.where, "CQVChannelImpl::doRecvMsg");
        EXPECT_EQ(record.code, kLogLateAnswer);
        EXPECT_EQ(record.text, Gbk("超时应答包回来"));
    }
    // Stale answers count as entered only; the last field stays 0, unlike for an answer to slot 0
    // with sequence 0.
    EXPECT_EQ(SyncCounters(), (Counters{0, 0, 0, 3, 0, 0}));
}

TEST_F(Inbound, MessagesWithoutItemsAreReleasedUnharmed) {
    StartReady();
    for (int32_t tag : {kRoutingItem, kAnswerKindItem, kAnswerStateItem}) {
        IEsbMessage* message = NewMessage();
        // One item is missing per round, so each lookup on the path meets its own gap.
        container::CMessage::From(message)->WithholdItem(tag);
        PushAndWaitProcessed(message);
    }
    // All three are counted as entered, so a message lacking an item is not mistaken for a
    // registration answer, which would count nothing.
    EXPECT_EQ(SyncCounters().ans_enter, 3);
    EXPECT_EQ(channel->GetStatus(), kStatusReady);
}

}  // namespace
}  // namespace qvtest
