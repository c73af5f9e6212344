// The channel over NATS through a real nats-server: exchanges with in-test
// responders, responders that misbehave, and the faults of the transport.
// Every case ends with both ledgers clean (NatsFlow::TearDown). Load loops
// are bounded in count and by the hang guard; no case waits on a clock to
// pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "container/message.h"
#include "container/routing_fields.h"
#include "container/nats/wire_form.h"
#include "tests/nats/blocking_channel.h"
#include "tests/nats/nats_flow.h"
#include "tests/support/contract.h"

namespace qvtest {
namespace {

using container::CNatsResponder;
using Clock = std::chrono::steady_clock;

constexpr int kSenders = 4;
constexpr int kExchangesPerSender = 200;
// A time-out long enough that only a missing answer reaches it.
constexpr int32_t kAnswerGuardMs = kHangGuardMs;
// A time-out a test waits out on purpose: nothing will answer.
constexpr int32_t kUnansweredMs = 200;

// Runs `body(sender)` on kSenders threads and joins them.
template <typename Body>
void OnSenders(Body body) {
    std::vector<std::thread> threads;
    for (int sender = 0; sender < kSenders; ++sender) {
        threads.emplace_back([&body, sender] { body(sender); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Eight of the longest texts a message holds: over twice a limit of 1024
// bytes. The test owns it.
IEsbMessage* NewMessageOver1024Bytes(container::CMessageFactory& factory) {
    IEsbMessage* large = factory.NewMessage();
    const std::string text(container::CItem::kMaxTextLength, 't');
    for (int32_t tag = 10; tag < 14; ++tag) {
        for (int32_t index = 1; index <= 2; ++index) {
            EXPECT_EQ(large->GetItem(tag)->SetString(text.c_str(), index), 0);
        }
    }
    return large;
}

class NatsExchange : public NatsFlow {};

TEST_F(NatsExchange, RegistrationIsAnsweredByTheRouterItself) {
    StartChannel();
    // Both are counted after the call that made them (publish, PushMsg)
    // returned, which may be after the channel acted on the answer.
    WaitUntil([&] { return nats->Counts().registrationsAnswered == 1 && nats->Counts().answersPushed == 1; });
}

TEST_F(NatsExchange, AsynchronousAndSynchronousFromManySenders) {
    StartResponder();
    StartResponder();
    StartChannel();
    std::atomic<int> syncAnswered{0};
    OnSenders([&](int) {
        for (int i = 0; i < kExchangesPerSender; ++i) {
            ASSERT_TRUE(SendAsync());
            syncAnswered += ExchangeSync(kAnswerGuardMs) ? 1 : 0;
        }
    });
    const size_t total = kSenders * kExchangesPerSender;
    EXPECT_EQ(syncAnswered.load(), static_cast<int>(total));
    EXPECT_TRUE(plugin.AwaitReceived(total, kHangGuardMs));
    WaitUntil([&] { return nats->Counts().answersPushed == static_cast<int64_t>(2 * total + 1); });
    WaitUntil([&] { return nats->Counts().accepted == static_cast<int64_t>(2 * total + 1); });
    EXPECT_EQ(responders[0]->Served() + responders[1]->Served(), static_cast<int64_t>(2 * total));
    // The channel counts a hand-over once OnReceive has returned, which may
    // be after the plug-in saw the last answer.
    WaitUntil([&] { return AsyncCounters().ans_can_transfer == static_cast<int32_t>(total); });
    EXPECT_EQ(AsyncCounters(), (Counters{static_cast<int32_t>(total), static_cast<int32_t>(total), 0,
                                         static_cast<int32_t>(total), static_cast<int32_t>(total), 0}));
}

TEST_F(NatsExchange, RegistrationCanBeForwardedToAResponder) {
    CNatsResponder::SSettings responder = ResponderSettings(server.ClientUrl());
    responder.registrationSubject = "qv.registration";
    StartResponder(responder);
    container::CNatsRouter::SSettings router = RouterSettings(server.ClientUrl());
    router.registrationSubject = "qv.registration";
    StartChannel(router);
    EXPECT_EQ(nats->Counts().registrationsAnswered, 0);
    EXPECT_EQ(responders[0]->Served(), 1);
}

class NatsResponderFaults : public NatsFlow {};

TEST_F(NatsResponderFaults, AnswersOutOfOrderAllArrive) {
    CNatsResponder::SSettings settings = ResponderSettings(server.ClientUrl());
    settings.holdAnswers = true;
    CNatsResponder& responder = StartResponder(settings);
    StartChannel();
    constexpr size_t kRequests = 50;
    for (size_t i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(SendAsync());
    }
    ASSERT_TRUE(responder.AwaitHeld(kRequests, kHangGuardMs));
    EXPECT_EQ(responder.ReleaseHeld(CNatsResponder::Order::kNewestFirst), kRequests);
    EXPECT_TRUE(plugin.AwaitReceived(kRequests, kHangGuardMs));
}

TEST_F(NatsResponderFaults, SecondAnswerOfAnExchangeIsForeignAndNeverPushed) {
    CNatsResponder::SSettings settings = ResponderSettings(server.ClientUrl());
    settings.answerTwice = true;
    StartResponder(settings);
    StartChannel();
    EXPECT_TRUE(ExchangeSync(kAnswerGuardMs));
    ASSERT_TRUE(SendAsync());
    EXPECT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
    // Each copy finds its token answered: the router releases it.
    WaitUntil([&] { return nats->Counts().foreignAnswered == 2; });
    EXPECT_EQ(services.Log().Count(16013), 1u);
    EXPECT_EQ(nats->Counts().answersPushed, 3);
    EXPECT_EQ(SyncCounters(), (Counters{1, 1, 0, 1, 1, 0}));
}

TEST_F(NatsResponderFaults, AnswerAfterTheTimeOutIsLateAndReleased) {
    CNatsResponder::SSettings settings = ResponderSettings(server.ClientUrl());
    settings.holdAnswers = true;
    CNatsResponder& responder = StartResponder(settings);
    StartChannel();
    bool sent = false;
    EXPECT_FALSE(ExchangeSync(kUnansweredMs, &sent));
    EXPECT_TRUE(sent);
    ASSERT_TRUE(responder.AwaitHeld(1, kHangGuardMs));
    responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst);
    WaitUntil([&] { return SyncCounters().ans_cant_transfer == 1; });
    EXPECT_EQ(services.Log().Count(kLogSyncTimeout), 1u);
}

TEST_F(NatsResponderFaults, GarbageOnTheInboxIsCountedAndTheRealAnswerStillArrives) {
    CNatsResponder::SSettings settings = ResponderSettings(server.ClientUrl());
    settings.holdAnswers = true;
    CNatsResponder& responder = StartResponder(settings);
    StartChannel();
    ASSERT_TRUE(SendAsync());
    ASSERT_TRUE(responder.AwaitHeld(1, kHangGuardMs));
    responder.SendToHeld("\x93\x01\x91");  // an array that ends too soon
    responder.SendToHeld("not a message at all");
    WaitUntil([&] { return nats->Counts().decodeFailures == 2; });
    EXPECT_EQ(services.Log().Count(16006), 1u) << "the first of a kind is logged";
    responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst);
    EXPECT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
}

class NatsTransportFaults : public NatsFlow {};

// The server says at once that nobody listens: the synchronous sender gets
// the router's status answer instead of waiting out its (hang-guard long)
// time-out, the asynchronous exchange just ends; with the status answers
// off, the sender waits out its time-out as before.
TEST_F(NatsTransportFaults, WithoutAResponderTheSyncSenderHearsSoAtOnce) {
    StartChannel();
    bool sent = false;
    int32_t status = container::kRouterStatusNone;
    EXPECT_FALSE(ExchangeSync(kHangGuardMs, &sent, &status));
    EXPECT_TRUE(sent);
    EXPECT_EQ(status, container::kRouterStatusNoResponder);
    ASSERT_TRUE(SendAsync());
    WaitUntil([&] { return nats->Counts().noResponders == 2; });
    EXPECT_EQ(nats->Counts().statusAnswers, 1);
    EXPECT_EQ(services.Log().Count(16004), 1u);
    EXPECT_EQ(services.Log().Count(kLogSyncTimeout), 0u);
    EXPECT_EQ(plugin.ReceivedCount(), 0u) << "nothing for the asynchronous sender's plug-in";
}

TEST_F(NatsTransportFaults, WithStatusAnswersOffTheSyncSenderWaitsOutItsTimeOut) {
    container::CNatsRouter::SSettings settings = RouterSettings(server.ClientUrl());
    settings.statusAnswersForSync = false;
    StartChannel(settings);
    bool sent = false;
    EXPECT_FALSE(ExchangeSync(kUnansweredMs, &sent));
    EXPECT_TRUE(sent);
    WaitUntil([&] { return nats->Counts().noResponders == 1; });
    EXPECT_EQ(nats->Counts().statusAnswers, 0);
    EXPECT_EQ(services.Log().Count(kLogSyncTimeout), 1u);
}

TEST_F(NatsTransportFaults, PayloadOverTheServersLimitIsRefusedAtOnce) {
    server.Stop();
    std::string error;
    ASSERT_TRUE(server.Start({.maxPayload = 1024, .clustered = false, .routeTo = ""}, error)) << error;
    StartResponder();
    StartChannel();
    IEsbMessage* large = NewMessageOver1024Bytes(services.Factory());
    EXPECT_NE(biz->ASYSend(large, pluginSendId), 0);
    EXPECT_FALSE(container::CMessage::From(large)->HasEnded()) << "the sender keeps it";
    large->Release();
    EXPECT_EQ(nats->Counts().refusedTooLarge, 1);
    EXPECT_TRUE(ExchangeSync(kAnswerGuardMs)) << "small ones still go";
}

TEST_F(NatsTransportFaults, AMessageTheWireFormCannotCarryWholeIsRefusedAtOnce) {
    StartResponder();
    StartChannel();
    IEsbMessage* beyond = NewMessage();
    ASSERT_EQ(beyond->GetItem(container::CWireForm::kMaxTag + 1)->SetInt(1, 0), 0);
    EXPECT_NE(biz->ASYSend(beyond, pluginSendId), 0);
    EXPECT_FALSE(container::CMessage::From(beyond)->HasEnded()) << "the sender keeps it";
    beyond->Release();
    EXPECT_EQ(nats->Counts().refusedOther, 1);
    EXPECT_TRUE(ExchangeSync(kAnswerGuardMs)) << "others still go";
}

TEST_F(NatsTransportFaults, ServerKilledMidTrafficRefusesWhileDownAndResumesAfterRestart) {
    StartResponder();
    StartChannel();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> answered{0};
    std::atomic<int64_t> refused{0};
    std::atomic<int64_t> unanswered{0};
    std::thread traffic([&] {
        // Refusals while down come fast, so the count bound is wide and the
        // hang guard bounds the time.
        constexpr int kMaxExchanges = 5000000;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
        for (int i = 0; i < kMaxExchanges && !stop && Clock::now() < deadline; ++i) {
            bool sent = false;
            if (ExchangeSync(kUnansweredMs, &sent)) {
                ++answered;
            } else {
                ++(sent ? unanswered : refused);
            }
        }
    });
    WaitUntil([&] { return answered > 20; });
    server.Kill();
    WaitUntil([&] { return nats->Counts().disconnects >= 1 && refused > 0; });
    std::string error;
    ASSERT_TRUE(server.Restart(error)) << error;
    const Clock::time_point ready = Clock::now();
    const int64_t answeredBefore = answered;
    WaitUntil([&] { return answered > answeredBefore; });
    const auto resumedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ready).count();
    stop = true;
    traffic.join();
    std::printf(
        "[ figures  ] %lld answered, %lld refused while down, %lld unanswered; traffic resumed %lld ms "
        "after the server was ready\n",
        static_cast<long long>(answered.load()), static_cast<long long>(refused.load()),
        static_cast<long long>(unanswered.load()), static_cast<long long>(resumedMs));
    WaitUntil([&] { return nats->Counts().reconnects >= 1; });
    // A publish that failed just as the client came back counts as "other".
    EXPECT_EQ(nats->Counts().refusedDisconnected + nats->Counts().refusedOther, refused.load());
}

TEST_F(NatsTransportFaults, FailoverToTheOtherServerOfACluster) {
    server.Stop();
    std::string error;
    ASSERT_TRUE(server.Start({.maxPayload = 0, .clustered = true, .routeTo = ""}, error)) << error;
    container::CNatsServerProcess second;
    ASSERT_TRUE(second.Start({.maxPayload = 0, .clustered = true, .routeTo = server.ClusterUrl()}, error)) << error;
    // The responder sits on the second server; the router starts on the first.
    StartResponder(ResponderSettings(second.ClientUrl()));
    container::CNatsRouter::SSettings router = RouterSettings(server.ClientUrl() + "," + second.ClientUrl());
    router.connection.randomize = false;
    StartChannel(router);
    ASSERT_EQ(nats->ConnectedUrl(), server.ClientUrl());
    // The route between the servers comes up on its own; wait for the first
    // exchange that crosses it.
    WaitUntil([&] { return ExchangeSync(kUnansweredMs); });
    server.Kill();
    WaitUntil([&] { return nats->ConnectedUrl() == second.ClientUrl(); });
    WaitUntil([&] { return ExchangeSync(kUnansweredMs); });
    // Connection events reach the router on the client's callback thread,
    // which may come after the traffic has moved.
    WaitUntil([&] { return nats->Counts().disconnects >= 1 && nats->Counts().reconnects >= 1; });
}

TEST_F(NatsTransportFaults, AnswerTheChannelRefusesIsReleasedByTheRouter) {
    StartResponder();
    nats = std::make_unique<container::CNatsRouter>(NatsLibrary(), services.Factory(), services.Log(),
                                                    RouterSettings(server.ClientUrl()));
    std::string error;
    ASSERT_TRUE(nats->Start(error)) << error;
    CBlockingChannel refusing;
    refusing.Refuse();
    refusing.Open();
    ASSERT_EQ(nats->SendMsg(NewMessage(), &refusing), container::CNatsRouter::kAccepted);
    // The router releases the refused answer before it counts it.
    WaitUntil([&] { return nats->Counts().answersRefusedByChannel == 1; });
    EXPECT_EQ(services.Ledger().Live(), 0);
    EXPECT_EQ(refusing.Pushed(), 0);
}

TEST_F(NatsTransportFaults, WhileDisconnectedARequestIsRefusedBeforeItIsLookedAt) {
    server.Stop();
    std::string error;
    ASSERT_TRUE(server.Start({.maxPayload = 1024, .clustered = false, .routeTo = ""}, error)) << error;
    nats = std::make_unique<container::CNatsRouter>(NatsLibrary(), services.Factory(), services.Log(),
                                                    RouterSettings(server.ClientUrl()));
    ASSERT_TRUE(nats->Start(error)) << error;
    server.Kill();
    WaitUntil([&] { return nats->Counts().disconnects >= 1; });
    CBlockingChannel channel;
    channel.Open();
    // Too large as well: while down the connection is the reason, not the size.
    for (IEsbMessage* request : {NewMessage(), NewMessageOver1024Bytes(services.Factory())}) {
        EXPECT_EQ(nats->SendMsg(request, &channel), container::CNatsRouter::kRefused);
        EXPECT_FALSE(container::CMessage::From(request)->HasEnded()) << "the sender keeps it";
        request->Release();
    }
    EXPECT_EQ(nats->Counts().refusedDisconnected, 2);
    EXPECT_EQ(nats->Counts().refusedTooLarge, 0);
}

TEST_F(NatsTransportFaults, SlowConsumerDropsAreCountedAndLoseNoMessage) {
    StartResponder();
    container::CNatsRouter::SSettings settings = RouterSettings(server.ClientUrl());
    settings.pendingAnswerLimit = 4;
    nats = std::make_unique<container::CNatsRouter>(NatsLibrary(), services.Factory(), services.Log(), settings);
    std::string error;
    ASSERT_TRUE(nats->Start(error)) << error;
    CBlockingChannel blocking;
    constexpr int64_t kRequests = 40;
    for (int64_t i = 0; i < kRequests; ++i) {
        IEsbMessage* request = NewMessage();
        ASSERT_EQ(nats->SendMsg(request, &blocking), container::CNatsRouter::kAccepted);
    }
    // One answer blocks in PushMsg and at most four wait behind it.
    WaitUntil([&] { return nats->Counts().answersDropped >= kRequests - 5; });
    blocking.Open();
    WaitUntil([&] { return blocking.Pushed() + nats->Counts().answersDropped == kRequests; });
    // The client reports the drops on its callback thread, maybe later; the
    // record is written right after the count.
    EXPECT_TRUE(services.Log().AwaitCount(16005, 1, kHangGuardMs));
    EXPECT_GE(nats->Counts().slowConsumer, 1);
}

}  // namespace
}  // namespace qvtest
