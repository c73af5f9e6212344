// Business registration and asynchronous send, through the loaded library.
#include <gtest/gtest.h>

#include <string>

#include "container/message.h"
#include "relay/send_id.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"
#include "tests/support/gbk.h"

namespace qvtest {
namespace {

using qv::MakeSendId;

// Checks registration and ASYSend from the caller's side: the result code, the counters, the log,
// the trace records and the routing item stamped on the message. A case first brings the channel
// to the state it needs, picks how the router behaves, then sends. Ownership follows the result:
// after 0 the message is no longer the test's, after a refusal it still is and can be released or
// sent again.
class AsyncSend : public FlowChannel {
protected:
    // The comma is the full-width one in GBK bytes, and captured output is compared byte for byte,
    // so spacing and the line end count too.
    std::string Notice(const std::string& name, const char* event, int32_t sendId) {
        return name + " " + event + Gbk("，") + "sendID: " + std::to_string(sendId) + "\n";
    }
    // The routing item of a message the test still holds.
    const container::CItem* RoutingItem(IEsbMessage* message) {
        // Null as long as nothing has been stamped, which the refusal cases use as proof that the
        // message was left alone.
        return container::CMessage::From(message)->FindItem(kRoutingItem);
    }
};

TEST_F(AsyncSend, RegistrationGivesFlaggedSendIdsAndPrintsNotices) {
    StartReady();
    container::CRecordingPlugin alpha("Alpha");
    container::CRecordingPlugin beta("Beta");
    testing::internal::CaptureStdout();
    EXPECT_EQ(biz->RegisterBiz(&alpha), kFirstAsyncSendId);
    EXPECT_EQ(biz->RegisterBiz(&beta), kFirstAsyncSendId + 1);
    // The plug-in pointer is the key: registering Alpha twice takes no second slot.
    EXPECT_EQ(biz->RegisterBiz(&alpha), kFirstAsyncSendId) << "registered again: the same send ID";
    EXPECT_TRUE(biz->UnregisterBiz(kFirstAsyncSendId));
    EXPECT_TRUE(biz->UnregisterBiz(kFirstAsyncSendId)) << "unknown send IDs answer true as well";
    // Alpha gets its old slot index 1 back, but the second part of the ID has moved on to 1, so
    // the new ID differs from the one given up.
    EXPECT_EQ(biz->RegisterBiz(&alpha), MakeSendId(1, 1, true));
    // Six calls give four notices: the repeated registration and the second cancellation print
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Notice("Alpha", "Registered", kFirstAsyncSendId) +
                                                          Notice("Beta", "Registered", kFirstAsyncSendId + 1) +
                                                          Notice("Alpha", "Cancel Registered", kFirstAsyncSendId) +
                                                          Notice("Alpha", "Registered", MakeSendId(1, 1, true)));
    // Read while Beta and the re-registered Alpha hold send IDs; the expected number depends on
    // exactly these two being registered.
    const container::CMgrResponse ids = Manage(kGetSendIdInfo);
    EXPECT_EQ(ids.At(1, 0).text, "ASYSend");
    EXPECT_EQ(ids.At(1, 2).intValue, 998);
}

// A plug-in that has no name to give.
class CNamelessPlugin final : public IBizPlugin {
public:
    int32_t QueryInterface(const char*, IKnown** out) noexcept override {
        *out = nullptr;
        return 0;
    }
    // The object lives on the test's stack, so the count is a constant and Release never deletes
    // it.
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    // The receiver owns the message it is handed and has to release it.
    int32_t OnReceive(IEsbMessage* message) noexcept override { return message->Release(); }
    const char* GetName() noexcept override { return nullptr; }
};

TEST_F(AsyncSend, PluginWithoutANameIsShownWithAnEmptyOne) {
    StartReady();
    CNamelessPlugin nameless;
    testing::internal::CaptureStdout();
    const int32_t sendId = biz->RegisterBiz(&nameless);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Notice("", "Registered", sendId));
    const container::CMgrResponse plugins = Manage(kGetBizsInfo);
    // Stops the case here if the row is missing, before the cell is read.
    ASSERT_EQ(plugins.RowCount(), 1u);
    EXPECT_EQ(plugins.At(0, 1).text, "");
    testing::internal::CaptureStdout();
    biz->UnregisterBiz(sendId);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Notice("", "Cancel Registered", sendId));
}

TEST_F(AsyncSend, RegistrationNeedsAPoolAndAPlugin) {
    container::CRecordingPlugin alpha("Alpha");
    testing::internal::CaptureStdout();
    EXPECT_EQ(biz->RegisterBiz(&alpha), 0) << "before init";
    // Set ahead of Init so that the pool has a single slot: Alpha takes it and Beta gets 0.
    services.Args().SetAttr("max_capacity", "1");
    InjectAll();
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(biz->RegisterBiz(nullptr), 0);
    container::CRecordingPlugin beta("Beta");
    EXPECT_EQ(biz->RegisterBiz(&alpha), kFirstAsyncSendId);
    EXPECT_EQ(biz->RegisterBiz(&beta), 0) << "pool exhausted";
    // Only the successful registration prints; the three answered with 0 leave no notice.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Notice("Alpha", "Registered", kFirstAsyncSendId));
}

TEST_F(AsyncSend, NotReadyRefusesBeforeLookingAtTheMessage) {
    // Init without the rest of StartReady leaves the channel initialised but not ready.
    InjectAll();
    ASSERT_EQ(Init(), 0);
    IEsbMessage* message = NewMessage();
    EXPECT_EQ(biz->ASYSend(message, kFirstAsyncSendId), -4);
    EXPECT_EQ(biz->ASYSend(nullptr, kFirstAsyncSendId), -4);
    // Both calls count as entered and as refused, the null one included, because readiness is
    // tested before the message. On a ready channel a null message gives 1 and no refusal.
    EXPECT_EQ(AsyncCounters(), (Counters{2, 0, 2, 0, 0, 0}));
    EXPECT_EQ(RoutingItem(message), nullptr) << "untouched";
    EXPECT_EQ(services.Log().Count(), 0u);
    message->Release();
}

TEST_F(AsyncSend, NullMessageOnAReadyChannelCountsOnlyEnter) {
    StartReady();
    EXPECT_EQ(biz->ASYSend(nullptr, kFirstAsyncSendId), 1);
    EXPECT_EQ(AsyncCounters(), (Counters{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(services.Log().Count(), 0u);
}

TEST_F(AsyncSend, SendIdWithoutTheFlagIsRefusedUntraced) {
    StartReady();
    Manage(kStartFilter);
    // Taken after the filter starts, so that only records caused by the send itself would change
    // the count.
    const size_t tracedAtStart = services.TraceWriter().Count();
    IEsbMessage* message = NewMessage();
    EXPECT_EQ(biz->ASYSend(message, 5), -3);
    EXPECT_EQ(AsyncCounters(), (Counters{1, 0, 1, 0, 0, 0}));
    const auto records = services.Log().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].where, "CQVChannelImpl::doASYSend");
    EXPECT_EQ(records[0].code, kLogSenderNotRegistered);
    EXPECT_EQ(records[0].text, Gbk("发送者的ID还没有注册"));
    EXPECT_EQ(services.TraceWriter().Count(), tracedAtStart);
    EXPECT_EQ(RoutingItem(message), nullptr);
    message->Release();
}

TEST_F(AsyncSend, RefusedMessageStaysWithTheCallerStamped) {
    StartReady();
    router.SetMode(container::RouterMode::kRefuse);
    IEsbMessage* message = NewMessage();
    EXPECT_EQ(biz->ASYSend(message, kFirstAsyncSendId), -1);
    EXPECT_EQ(AsyncCounters(), (Counters{1, 0, 1, 0, 0, 0}));
    ASSERT_EQ(Logged(kLogRouterRefused), 1u);
    EXPECT_EQ(services.Log().Records()[0].text, Gbk("发送给Router失败"));
    EXPECT_FALSE(container::CMessage::From(message)->IsReleased());
    // The stamps are written before the router is asked, so they stay on the message after the
    // refusal.
    EXPECT_EQ(RoutingItem(message)->FindInt(kRoutingSendId), kFirstAsyncSendId);
    EXPECT_EQ(RoutingItem(message)->GetString(kRoutingChannelName), "qv");
    EXPECT_EQ(RoutingItem(message)->GetString(kRoutingServerKey), "qv_server#1");
    // The caller may send the same message again.
    router.SetMode(container::RouterMode::kDrop);
    EXPECT_EQ(biz->ASYSend(message, kFirstAsyncSendId), 0);
}

TEST_F(AsyncSend, WithoutARouterOnlyTheSendIdIsStamped) {
    StartReady();
    // Removed only once the channel is ready; otherwise the send would stop at -4 and never get as
    // far as the router.
    ioc->SetDependService(qv::ids::kRouter, nullptr);
    IEsbMessage* message = NewMessage();
    EXPECT_EQ(biz->ASYSend(message, kFirstAsyncSendId), -1);
    EXPECT_EQ(RoutingItem(message)->FindInt(kRoutingSendId), kFirstAsyncSendId);
    EXPECT_FALSE(RoutingItem(message)->Has(kRoutingServerKey));
    EXPECT_FALSE(RoutingItem(message)->Has(kRoutingChannelName));
    message->Release();
}

TEST_F(AsyncSend, AnswerComesBackThroughOnReceive) {
    StartReady();
    container::CRecordingPlugin alpha("Alpha");
    const int32_t sendId = biz->RegisterBiz(&alpha);
    EXPECT_EQ(biz->ASYSend(NewMessage(), sendId), 0);
    ASSERT_TRUE(alpha.AwaitReceived(1, kHangGuardMs));
    EXPECT_EQ(alpha.Received()[0].sendId, sendId);
    // The plug-in may see the answer before the last counter moves, so the counters are compared
    // only after this wait.
    WaitUntil([&] { return AsyncCounters().ans_can_transfer == 1; });
    EXPECT_EQ(AsyncCounters(), (Counters{1, 1, 0, 1, 1, 0}));
}

TEST_F(AsyncSend, TraceLabelsNameBothEndsInOrder) {
    StartReady();
    Manage(kStartFilter);
    services.TraceWriter().Clear();
    container::CRecordingPlugin alpha("Alpha");
    const int32_t sendId = biz->RegisterBiz(&alpha);
    EXPECT_EQ(biz->ASYSend(NewMessage(), sendId), 0);
    ASSERT_TRUE(alpha.AwaitReceived(1, kHangGuardMs));
    std::vector<std::pair<std::string, int32_t>> labels;
    // Read without a further wait, so the last label has to be traced before OnReceive is called.
    // Lengths are those of the text: "Alpha-->qv" is 5 + 3 + 2 = 10.
    for (const auto& record : services.TraceWriter().Records()) {
        labels.emplace_back(record.label, record.length);
    }
    EXPECT_EQ(labels, (std::vector<std::pair<std::string, int32_t>>{
                          {"Alpha-->qv", 10}, {"qv-->router", 11}, {"Router-->qv", 11}, {"qv-->Alpha", 10}}));
}

TEST_F(AsyncSend, UnregisteredFlaggedSendIdIsStillSent) {
    StartReady();
    Manage(kStartFilter);
    services.TraceWriter().Clear();
    router.SetMode(container::RouterMode::kDrop);
    // Only the flag is checked when sending, not whether anyone holds the ID: 5 without the flag
    // gives -3, this one gives 0.
    EXPECT_EQ(biz->ASYSend(NewMessage(), MakeSendId(9, 0, true)), 0);
    const auto records = services.TraceWriter().Records();
    // The router drops the message, so there is no answer and only the two outgoing records exist.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].label, "unknow-->qv");
    EXPECT_EQ(records[0].length, 11);
    EXPECT_EQ(records[1].label, "qv-->router");
}

TEST_F(AsyncSend, LongNamesAreCutAndRenamedChannelsShowTheirName) {
    channel->SetName("chan");
    StartReady();
    Manage(kStartFilter);
    services.TraceWriter().Clear();
    container::CRecordingPlugin wide(std::string(600, 'w'));
    const int32_t sendId = biz->RegisterBiz(&wide);
    EXPECT_EQ(biz->ASYSend(NewMessage(), sendId), 0);
    ASSERT_TRUE(wide.AwaitReceived(1, kHangGuardMs));
    const auto records = services.TraceWriter().Records();
    ASSERT_EQ(records.size(), 4u);
    // A label holds at most 511 characters. The 600-character name fills it alone, and the arrow
    // and "qv" are lost.
    EXPECT_EQ(records[0].label, std::string(511, 'w'));
    EXPECT_EQ(records[0].length, 511);
    EXPECT_EQ(records[1].label, "qv-->router") << "fixed labels keep qv";
    EXPECT_EQ(records[2].label, "Router-->qv");
    // "chan-->" takes 7 characters, which leaves 511 - 7 = 504 for the name.
    EXPECT_EQ(records[3].label, "chan-->" + std::string(504, 'w'));
}

TEST_F(AsyncSend, AnswerToAnUnregisteredPluginNeverReachesTheNewHolderOfItsSlot) {
    StartReady();
    // Holding the answer gives the test time to pass the slot from Alpha to Beta while the request
    // is still open.
    router.SetMode(container::RouterMode::kHold);
    container::CRecordingPlugin alpha("Alpha");
    container::CRecordingPlugin beta("Beta");
    const int32_t alphaId = biz->RegisterBiz(&alpha);
    EXPECT_EQ(biz->ASYSend(NewMessage(), alphaId), 0);
    ASSERT_TRUE(router.AwaitHeld(1, kHangGuardMs));
    biz->UnregisterBiz(alphaId);
    const int32_t betaId = biz->RegisterBiz(&beta);
    EXPECT_EQ(qv::SlotIndexOf(betaId), qv::SlotIndexOf(alphaId)) << "the slot index is lent again";
    router.DeliverHeld(-1);
    // Waiting for this log entry shows that the answer was handled and turned away; without it the
    // zero counts below could pass simply because nothing had arrived yet.
    ASSERT_TRUE(services.Log().AwaitCount(kLogSenderNotRegistered, 1, kHangGuardMs));
    EXPECT_EQ(beta.ReceivedCount(), 0u);
    EXPECT_EQ(alpha.ReceivedCount(), 0u);
}

}  // namespace
}  // namespace qvtest
