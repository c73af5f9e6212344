// Nothing lost without a count, and outstanding work bounded: the router's
// counts after Close, a request sent after Close, the node's limit on
// asynchronous requests waiting for answers; the responder's own drops
// under load and its bound on held answers. A real nats-server throughout.
#include <gtest/gtest.h>

#include <nats/nats.h>

#include <cstdint>
#include <string>

#include "container/message.h"
#include "tests/nats/blocking_channel.h"
#include "tests/nats/nats_flow.h"

namespace qvtest {
namespace {

using container::CNatsResponder;
using container::CNatsRouter;

class NatsLedger : public NatsFlow {
protected:
    // Publishes `count` requests straight to the request subject, each asking
    // for its reply at "<reply>.<n>", and flushes.
    void FloodRequests(int count, const std::string& reply) {
        // A connection apart from any router, so no router count includes these requests.
        container::CNatsConnection publisher(NatsLibrary(), ConnectionTo(server.ClientUrl()), nullptr);
        std::string error;
        // A failed assertion leaves only this helper; the calling test runs on.
        ASSERT_TRUE(publisher.Connect(error)) << error;
        for (int i = 0; i < count; ++i) {
            const std::string subject = reply + "." + std::to_string(i);
            ASSERT_EQ(natsConnection_PublishRequestString(publisher.Handle(), "qv.requests", subject.c_str(), "x"),
                      NATS_OK);
        }
        // The flush waits for the server's reply, so the server has taken in the whole flood when
        // this returns.
        ASSERT_EQ(natsConnection_Flush(publisher.Handle()), NATS_OK);
    }
};

TEST_F(NatsLedger, AnswersDroppedForASlowConsumerStayCountedAfterClose) {
    StartResponder();
    CNatsRouter::SSettings settings = RouterSettings(server.ClientUrl());
    // Small enough that 40 answers overflow it while the gate keeps the first one from being
    // finished.
    settings.pendingAnswerLimit = 4;
    nats = std::make_unique<CNatsRouter>(NatsLibrary(), services.Factory(), services.Log(), settings);
    std::string error;
    ASSERT_TRUE(nats->Start(error)) << error;
    CBlockingChannel gate;
    constexpr int64_t kRequests = 40;
    for (int64_t i = 0; i < kRequests; ++i) {
        // An accepted message belongs to the router, so the test doesn't release it.
        ASSERT_EQ(nats->SendMsg(NewMessage(), &gate), CNatsRouter::kAccepted);
    }
    // At most five answers can escape the drop: four pending and one stuck at the gate. Of 40
    // requests, at least 35 must therefore be counted as dropped.
    WaitUntil([&] { return nats->Counts().answersDropped >= kRequests - 5; });
    gate.Open();
    // Each request ends in exactly one of the two counts, for example 5 pushed and 35 dropped.
    // Waiting for the full sum also means the dropped count has settled before it is compared
    // across Close.
    WaitUntil([&] { return gate.Pushed() + nats->Counts().answersDropped == kRequests; });
    const int64_t dropped = nats->Counts().answersDropped;
    nats->Close();
    EXPECT_EQ(nats->Counts().answersDropped, dropped) << "read before the subscription closed";
    EXPECT_EQ(nats->Counts().droppedCountUnread, 0);
}

TEST_F(NatsLedger, SendAfterCloseIsRefusedAtOnceAndTheSenderKeepsItsMessage) {
    StartResponder();
    StartChannel();
    ASSERT_TRUE(ExchangeSync(kHangGuardMs));
    nats->Close();
    CBlockingChannel gate;
    // Opened beforehand, so a push made by mistake would not block the test.
    gate.Open();
    IEsbMessage* request = NewMessage();
    EXPECT_EQ(nats->SendMsg(request, &gate), CNatsRouter::kRefused);
    EXPECT_FALSE(container::CMessage::From(request)->HasEnded()) << "the sender keeps it";
    request->Release();
    // Through the channel too: a synchronous sender is told at once instead
    // of waiting out its time-out.
    bool sent = true;
    EXPECT_FALSE(ExchangeSync(kHangGuardMs, &sent));
    EXPECT_FALSE(sent);
    const container::SNatsRouterCounts counts = nats->Counts();
    // One refusal from the direct SendMsg and one from the exchange through the channel.
    EXPECT_EQ(counts.refusedClosed, 2);
    EXPECT_EQ(counts.accepted, 2) << "the registration and the first exchange";
}

TEST_F(NatsLedger, AsynchronousRequestsBeyondTheNodesLimitAreRefusedUntilAnswersCome) {
    CNatsResponder::SSettings responderSettings = ResponderSettings(server.ClientUrl());
    // Held answers keep their exchanges open, so the places stay taken until the test releases
    // them.
    responderSettings.holdAnswers = true;
    CNatsResponder& responder = StartResponder(responderSettings);
    CNatsRouter::SSettings settings = RouterSettings(server.ClientUrl());
    constexpr int32_t kLimit = 3;
    settings.outstandingAsyncLimit = kLimit;
    StartChannel(settings);
    for (int32_t i = 0; i < kLimit; ++i) {
        ASSERT_TRUE(SendAsync());
    }
    // With all three requests at the responder and none answered, the next send meets a full limit
    // whatever the timing.
    ASSERT_TRUE(responder.AwaitHeld(kLimit, kHangGuardMs));
    EXPECT_FALSE(SendAsync()) << "one more than the node may wait for";
    EXPECT_EQ(nats->Counts().refusedAsyncOutstanding, 1);
    EXPECT_EQ(responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst), static_cast<size_t>(kLimit));
    // The places come back only as answers arrive, so sending again before this wait could be
    // refused.
    ASSERT_TRUE(plugin.AwaitReceived(kLimit, kHangGuardMs));
    // Each answer ended its exchange and gave its place back.
    for (int32_t i = 0; i < kLimit; ++i) {
        EXPECT_TRUE(SendAsync());
    }
    ASSERT_TRUE(responder.AwaitHeld(kLimit, kHangGuardMs));
    EXPECT_EQ(responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst), static_cast<size_t>(kLimit));
    // The plug-in's count runs on from the first round: three answers then and three now make six.
    ASSERT_TRUE(plugin.AwaitReceived(2 * kLimit, kHangGuardMs));
    // Still the one refusal from the first round, so no place was lost.
    EXPECT_EQ(nats->Counts().refusedAsyncOutstanding, 1);
}

TEST_F(NatsLedger, ResponderCountsTheRequestsItsClientDroppedUnderLoad) {
    CNatsResponder::SSettings settings = ResponderSettings(server.ClientUrl());
    settings.pendingMessages = 4;
    // At 5 ms a request, 60 requests would take about 300 ms, far longer than they take to arrive,
    // so the queue of four overflows.
    settings.workMs = 5;
    CNatsResponder& responder = StartResponder(settings);
    constexpr int kRequests = 60;
    FloodRequests(kRequests, "flood");
    // "x" does not decode: each request handled gets an error reply.
    WaitUntil([&] { return responder.Undecodable() + responder.Dropped() == kRequests; });
    // How many are dropped depends on timing, so only a minimum is checked; the wait above already
    // proved that handled and dropped add up to 60.
    EXPECT_GE(responder.Dropped(), 1);
    EXPECT_GE(responder.SlowConsumers(), 1);
    EXPECT_EQ(responder.Served(), 0);
}

TEST_F(NatsLedger, ResponderHoldsNoMoreAnswersThanItsLimit) {
    CNatsResponder::SSettings settings = ResponderSettings(server.ClientUrl());
    settings.holdAnswers = true;
    settings.heldLimit = 2;
    CNatsResponder& responder = StartResponder(settings);
    StartChannel();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SendAsync());
    }
    // Two of the three answers fill the limit and the third is counted as overflow instead of
    // being held.
    WaitUntil([&] { return responder.HeldOverflow() == 1; });
    EXPECT_EQ(responder.HeldCount(), 2U);
    // The overflowed request does not count as served.
    EXPECT_EQ(responder.Served(), 2);
    EXPECT_EQ(responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst), 2U);
    // Waits for two answers only, since the third request never gets one.
    ASSERT_TRUE(plugin.AwaitReceived(2, kHangGuardMs));
}

}  // namespace
}  // namespace qvtest
