// The router's reply tokens through a real nats-server: an answer after its
// token's deadline is foreign and never reaches the channel, a channel with
// every token waiting refuses at once (the sender keeps its message), and
// tokens past their deadline are swept when a request needs one.
#include <gtest/gtest.h>

#include "container/message.h"
#include "tests/nats/nats_flow.h"

namespace qvtest {
namespace {

using container::CNatsResponder;

// A deadline and time-out the tests wait out on purpose.
constexpr int32_t kShortMs = 200;

class NatsReplyTokens : public NatsFlow {
protected:
    CNatsResponder& StartHoldingResponder() {
        CNatsResponder::SSettings settings = ResponderSettings(server.ClientUrl());
        settings.holdAnswers = true;
        return StartResponder(settings);
    }
};

TEST_F(NatsReplyTokens, AnAnswerAfterItsDeadlineIsForeignAndNeverPushed) {
    CNatsResponder& responder = StartHoldingResponder();
    container::CNatsRouter::SSettings settings = RouterSettings(server.ClientUrl());
    settings.syncAnswerDeadlineMs = kShortMs;
    StartChannel(settings);
    bool sent = false;
    EXPECT_FALSE(ExchangeSync(kShortMs, &sent));
    EXPECT_TRUE(sent);
    ASSERT_TRUE(responder.AwaitHeld(1, kHangGuardMs));
    responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst);
    WaitUntil([&] { return nats->Counts().foreignExpired == 1; });
    EXPECT_TRUE(services.Log().AwaitCount(16014, 1, kHangGuardMs)) << "written right after the count";
    EXPECT_EQ(SyncCounters().ans_enter, 0) << "the channel never saw it";
}

TEST_F(NatsReplyTokens, WithEveryTokenWaitingARequestIsRefusedAtOnceUntilOneEnds) {
    CNatsResponder& responder = StartHoldingResponder();
    container::CNatsRouter::SSettings settings = RouterSettings(server.ClientUrl());
    settings.outstandingPerChannel = 2;
    StartChannel(settings);
    ASSERT_TRUE(SendAsync());
    ASSERT_TRUE(SendAsync());
    IEsbMessage* third = NewMessage();
    EXPECT_NE(biz->ASYSend(third, pluginSendId), 0);
    EXPECT_FALSE(container::CMessage::From(third)->HasEnded()) << "the sender keeps it";
    third->Release();
    EXPECT_EQ(nats->Counts().refusedOutstanding, 1);
    EXPECT_EQ(services.Log().Count(16016), 1u);
    ASSERT_TRUE(responder.AwaitHeld(2, kHangGuardMs));
    responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst);
    EXPECT_TRUE(plugin.AwaitReceived(2, kHangGuardMs));
    ASSERT_TRUE(SendAsync()) << "an answered token is free again";
}

TEST_F(NatsReplyTokens, TokensPastTheirDeadlineAreSweptWhenARequestNeedsOne) {
    StartHoldingResponder();
    container::CNatsRouter::SSettings settings = RouterSettings(server.ClientUrl());
    settings.outstandingPerChannel = 2;
    settings.asyncAnswerDeadlineMs = 0;  // past at once
    StartChannel(settings);
    ASSERT_TRUE(SendAsync());
    ASSERT_TRUE(SendAsync());
    // Both wait, unanswered, past their deadline: the next request sweeps them.
    ASSERT_TRUE(SendAsync());
    EXPECT_EQ(nats->Counts().exchangesExpired, 2);
    EXPECT_EQ(nats->Counts().refusedOutstanding, 0);
}

}  // namespace
}  // namespace qvtest
