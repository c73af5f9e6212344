// The container's router: loopback answers and their routing values,
// ownership, refusing, holding, duplicates, drops, channels that refuse
// answers, injection, teardown, and many senders at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "container/message_factory.h"
#include "container/router.h"
#include "container/routing_fields.h"

namespace container {
namespace {

// Only guards against a hang; passing never depends on it.
constexpr int32_t kHangGuardMs = 10000;
// Any non-zero value would do for a refusal; the test that injects an answer into a refusing
// channel expects to get this one back unchanged.
constexpr int32_t kChannelRefuses = 1;
constexpr const char* kServerKey = "qv_server#1";
constexpr const char* kChannelName = "qv";
// A routing value of the sender's own, beside the three the channel stamps.
constexpr int32_t kSenderValue = 4;

// A channel that records what the router pushes into it and keeps the
// messages it took until ReleaseTaken; it can be told to refuse pushes.
class FakeChannel final : public IMessageService {
public:
    // One call of PushMsg. When taken is false the router still owns the message and may have
    // released it, so the pointer must not be released through this record.
    struct Push {
        IEsbMessage* message;
        uint64_t tag;
        bool taken;
    };

    int32_t QueryInterface(const char* /*id*/, IKnown** /*out*/) noexcept override { return 0; }
    // The fake is not reference counted. Whoever declares it owns it, so AddRef and Release give a
    // fixed 1 and destroy nothing.
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    // Records the push before any waiting, so AwaitPushes can report a push whose call has not
    // returned yet. The router calls this from its delivery thread or, for injected answers, from
    // the test's own thread.
    int32_t PushMsg(IEsbMessage* message, uint64_t tag) noexcept override {
        std::unique_lock<std::mutex> hold(m_lock);
        // Ownership is noted here from m_refuse, and the result below reads m_refuse again after
        // the wait. The two agree as long as SetRefuse is not called while a push is held.
        m_pushes.push_back({message, tag, !m_refuse});
        m_changed.notify_all();
        // The wait gives up the lock, so SetHoldPushes and Pushes can still get in while a push is
        // held. With the hold off it returns at once.
        m_changed.wait(hold, [this] { return !m_holdPushes; });
        return m_refuse ? kChannelRefuses : 0;
    }
    int32_t Reserved1(void* /*reserved*/) noexcept override { return 0; }
    int32_t Reserved2(void* /*reserved*/) noexcept override { return 0; }
    int32_t Reserved3() noexcept override { return 0; }
    const char* GetName() noexcept override { return kChannelName; }
    void SetName(const char* /*name*/) noexcept override {}
    int32_t GetStatus() noexcept override { return 0; }
    int32_t OnStatusStarted() noexcept override { return 0; }
    int32_t OnStatusReady() noexcept override { return 0; }

    void SetRefuse(bool refuse) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_refuse = refuse;
    }
    // While on, a push is recorded and then waits inside PushMsg.
    void SetHoldPushes(bool holdPushes) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_holdPushes = holdPushes;
        // Wakes a PushMsg that is waiting for the hold to end. All waiters are woken because
        // AwaitPushes sleeps on the same condition variable.
        m_changed.notify_all();
    }
    // Counts refused pushes as well as taken ones, and answers false if the count is not reached
    // in time.
    bool AwaitPushes(size_t count) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(kHangGuardMs),
                                  [&] { return m_pushes.size() >= count; });
    }
    // Gives a copy made under the lock, so a test can walk it while the router goes on pushing.
    // The message pointers in it are shared, not copied messages.
    std::vector<Push> Pushes() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pushes;
    }
    // Skips refused pushes, since those are the router's to release. The list is not cleared, so a
    // second call would release the same messages again; call it once, after the last push.
    void ReleaseTaken() {
        for (const Push& push : Pushes()) {
            if (push.taken) {
                push.message->Release();
            }
        }
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;  // a push came, or the hold ended
    std::vector<Push> m_pushes;
    bool m_refuse = false;
    bool m_holdPushes = false;
};

// A business request as the channel hands it over: routing item stamped.
IEsbMessage* NewRequest(CMessageFactory& factory, int32_t sendId) {
    IEsbMessage* request = factory.NewMessage();
    IEsbItem* routing = request->GetItem(kRoutingItem);
    routing->SetInt(sendId, kRoutingSendId);
    routing->SetString(kChannelName, kRoutingChannelName);
    routing->SetString(kServerKey, kRoutingServerKey);
    // A different value for each request, such as -11 for send ID 11, so an answer that carried
    // another request's fields would be noticed.
    routing->SetInt(-sendId, kSenderValue);
    return request;
}

// The kind and variant mark it as a registration request. It gets no routing item, so no send ID
// can be read back from its answer.
IEsbMessage* NewRegistrationRequest(CMessageFactory& factory) {
    IEsbMessage* request = factory.NewMessage();
    request->Prepare(kRegistrationKind, kRegistrationVariant);
    return request;
}

// Looks the item up without creating it, and gives nothing when the routing item is missing.
std::optional<int32_t> SendIdOf(IEsbMessage* message) {
    const CItem* routing = CMessage::From(message)->FindItem(kRoutingItem);
    return routing != nullptr ? routing->FindInt(kRoutingSendId) : std::nullopt;
}

// Both items must hold the mark in field 0. A message with just one of them does not count as a
// registration answer.
bool IsRegistrationAnswer(IEsbMessage* message) {
    const CMessage* answer = CMessage::From(message);
    for (int32_t tag : {kAnswerKindItem, kAnswerStateItem}) {
        const CItem* item = answer->FindItem(tag);
        if (item == nullptr || item->FindInt(0) != kRegistrationAnswerMark) {
            return false;
        }
    }
    return true;
}

std::vector<int32_t> PushedSendIds(const FakeChannel& channel) {
    std::vector<int32_t> sendIds;
    for (const FakeChannel::Push& push : channel.Pushes()) {
        // A message without a send ID becomes 0, so a registration answer still holds its place in
        // the list: one followed by the answer to request 6 reads 0, 6.
        sendIds.push_back(SendIdOf(push.message).value_or(0));
    }
    return sendIds;
}

class RouterTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Whatever is still queued or held goes back with the router.
        m_router.reset();
        // With the router gone no further push can come, so the channel's list is final and its
        // messages can be released.
        m_channel.ReleaseTaken();
        // Checked last, because answers the channel still held before the line above would not
        // have been released yet.
        EXPECT_EQ(m_factory.Problems(), "");
    }

    // Once accepted, the request belongs to the router and the test must not release it. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    void Send(IEsbMessage* request) { ASSERT_EQ(m_router->SendMsg(request, &m_channel), CRouter::kAccepted); }
    void SendRequest(int32_t sendId) { Send(NewRequest(m_factory, sendId)); }

    CMessageFactory m_factory;
    FakeChannel m_channel;
    // Declared last so that it is destroyed first: it works with the factory and pushes into the
    // channel, and both must outlive it.
    std::unique_ptr<CRouter> m_router = std::make_unique<CRouter>(m_factory);
};

TEST_F(RouterTest, LoopbackAnswersTheRegistrationRequestWithBothMarks) {
    IEsbMessage* request = NewRegistrationRequest(m_factory);
    Send(request);
    ASSERT_TRUE(m_router->AwaitDelivered(1, kHangGuardMs));

    // An accepted request is released by the router, which shows in its state. The loopback answer
    // is a separate message with a life of its own.
    EXPECT_EQ(CMessage::From(request)->State(), MessageState::kHandedToRouter);
    const auto pushes = m_channel.Pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_NE(pushes[0].message, request) << "the answer is a new message";
    EXPECT_TRUE(IsRegistrationAnswer(pushes[0].message));
    EXPECT_EQ(m_router->RegistrationRequests(), 1);
    EXPECT_EQ(m_router->Accepted(), 1);
    EXPECT_EQ(m_router->AnswersQueued(), 1);
}

// The parameter is the delivery delay in milliseconds. Order and contents of the answers must be
// the same with and without one.
class RouterDelayTest : public RouterTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(RouterDelayTest, BusinessAnswersCarryTheRoutingValuesBackInOrder) {
    m_router->SetDelayMs(GetParam());
    const std::vector<int32_t> sendIds{11, 12, 13};
    std::vector<IEsbMessage*> requests;
    for (int32_t sendId : sendIds) {
        // The pointers are kept only to look at the state later; ownership passes to the router in
        // the next line.
        requests.push_back(NewRequest(m_factory, sendId));
        Send(requests.back());
    }
    ASSERT_TRUE(m_router->AwaitDelivered(3, kHangGuardMs));

    EXPECT_EQ(PushedSendIds(m_channel), sendIds);
    const auto pushes = m_channel.Pushes();
    for (size_t i = 0; i < pushes.size(); ++i) {
        EXPECT_EQ(CMessage::From(requests[i])->State(), MessageState::kHandedToRouter);
        // The first answer has tag 1, so index 0 goes with tag 1 and index 2 with tag 3.
        EXPECT_EQ(pushes[i].tag, i + 1) << "tags are a running number";
        const CItem* routing = CMessage::From(pushes[i].message)->FindItem(kRoutingItem);
        EXPECT_EQ(routing->GetString(kRoutingServerKey), kServerKey);
        EXPECT_EQ(routing->GetString(kRoutingChannelName), kChannelName);
        // The sender's own field comes back too, so the answer carries more than the three values
        // the channel stamps.
        EXPECT_EQ(routing->FindInt(kSenderValue), -sendIds[i]);
        EXPECT_FALSE(IsRegistrationAnswer(pushes[i].message));
    }
    EXPECT_TRUE(m_router->AwaitIdle(kHangGuardMs));
}

INSTANTIATE_TEST_SUITE_P(NoneOrSome, RouterDelayTest, ::testing::Values(0, 1));

// One way of making the router refuse. The test calls arm on a fresh router, sends a request of
// the chosen kind, and then a business request under the same switches.
struct RefuseCase {
    const char* name;
    std::function<void(CRouter&)> arm;
    bool registration;
    bool businessAnswered;  // after the refusal, with the same switches
};

// GoogleTest finds this by argument lookup and prints the name; without it a failing case would be
// shown as raw bytes.
void PrintTo(const RefuseCase& param, std::ostream* out) {
    *out << param.name;
}

const RefuseCase kRefuseCases[] = {
    {"RefuseModeBusiness", [](CRouter& router) { router.SetMode(RouterMode::kRefuse); }, false, false},
    {"RefuseModeRegistration", [](CRouter& router) { router.SetMode(RouterMode::kRefuse); }, true, false},
    {"RefuseRegistrationOnly", [](CRouter& router) { router.SetRefuseRegistration(true); }, true, true},
};

class RouterRefuseTest : public RouterTest, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(RouterRefuseTest, RefusedRequestStaysWithTheSenderUntouched) {
    GetParam().arm(*m_router);
    IEsbMessage* request = GetParam().registration ? NewRegistrationRequest(m_factory) : NewRequest(m_factory, 4);
    EXPECT_EQ(m_router->SendMsg(request, &m_channel), CRouter::kRefused);
    EXPECT_FALSE(CMessage::From(request)->IsReleased());
    // The single message is the request itself. An answer would have made it two.
    EXPECT_EQ(m_factory.Ledger().Created(), 1) << "no answer was made";
    EXPECT_EQ(m_router->Refused(), 1);
    EXPECT_EQ(m_router->Accepted(), 0);
    // A refusal leaves ownership with the sender, so the test has to release the request or the
    // factory would report it in TearDown.
    request->Release();

    // Tells the two kinds of refusal apart: refuse mode turns this one away as well, while
    // refusing only registrations lets it through.
    IEsbMessage* business = NewRequest(m_factory, 5);
    const int32_t result = m_router->SendMsg(business, &m_channel);
    EXPECT_EQ(result == CRouter::kAccepted, GetParam().businessAnswered);
    if (result != CRouter::kAccepted) {
        business->Release();
    }
    // Waits for idle and not for a number of deliveries, because in the refuse-mode cases nothing
    // is delivered.
    ASSERT_TRUE(m_router->AwaitIdle(kHangGuardMs));
    EXPECT_EQ(PushedSendIds(m_channel), GetParam().businessAnswered ? std::vector<int32_t>{5} : std::vector<int32_t>{});
}

INSTANTIATE_TEST_SUITE_P(Switches, RouterRefuseTest, ::testing::ValuesIn(kRefuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouterTest, NullMessageOrSenderIsRefused) {
    EXPECT_EQ(m_router->SendMsg(nullptr, &m_channel), CRouter::kRefused);
    IEsbMessage* request = NewRequest(m_factory, 1);
    EXPECT_EQ(m_router->SendMsg(request, nullptr), CRouter::kRefused);
    EXPECT_FALSE(CMessage::From(request)->IsReleased());
    request->Release();
    // Both calls count as refusals, the one without a message and the one without a sender.
    EXPECT_EQ(m_router->Refused(), 2);
}

TEST_F(RouterTest, HoldKeepsBusinessAnswersUntilTheTestDeliversThem) {
    m_router->SetMode(RouterMode::kHold);
    Send(NewRegistrationRequest(m_factory));
    for (int32_t sendId : {5, 6, 7}) {
        SendRequest(sendId);
    }
    ASSERT_TRUE(m_router->AwaitDelivered(1, kHangGuardMs)) << "the registration answer is never held";
    // The zero timeout is deliberate: the answers must already be in the held list when SendMsg
    // returns.
    ASSERT_TRUE(m_router->AwaitHeld(3, 0));
    EXPECT_EQ(m_router->HeldSendIds(), (std::vector<int32_t>{5, 6, 7}));

    // The held list goes from 5, 6, 7 to 5, 7 here. DeliverHeld(1) then takes 5, and
    // DeliverHeld(-1) takes all that is left, which is 7. Waiting after each step shows that its
    // answer really reached the channel.
    EXPECT_EQ(m_router->DeliverHeldFor(6), 1u);
    ASSERT_TRUE(m_router->AwaitDelivered(2, kHangGuardMs));
    EXPECT_EQ(m_router->DeliverHeld(1), 1u) << "the oldest";
    ASSERT_TRUE(m_router->AwaitDelivered(3, kHangGuardMs));
    EXPECT_EQ(m_router->DeliverHeld(-1), 1u);
    ASSERT_TRUE(m_router->AwaitDelivered(4, kHangGuardMs));

    // The leading 0 stands for the registration answer, which has no send ID.
    EXPECT_EQ(PushedSendIds(m_channel), (std::vector<int32_t>{0, 6, 5, 7}));
    EXPECT_TRUE(IsRegistrationAnswer(m_channel.Pushes()[0].message));
    EXPECT_EQ(m_router->HeldCount(), 0u);
    // Send ID 6 has already gone out, so nothing matches and the count is 0.
    EXPECT_EQ(m_router->DeliverHeldFor(6), 0u);
    EXPECT_EQ(m_router->AnswersQueued(), 4);
}

TEST_F(RouterTest, DropHeldReleasesTheHeldAnswers) {
    m_router->SetMode(RouterMode::kHold);
    SendRequest(1);
    SendRequest(2);
    EXPECT_EQ(m_router->DropHeld(), 2u);
    // The router has released both requests, and DropHeld has released both answers, so no message
    // is left alive.
    EXPECT_EQ(m_factory.Ledger().Live(), 0);
    EXPECT_EQ(m_router->DeliverHeld(-1), 0u);
}

TEST_F(RouterTest, DuplicateDeliversEveryBusinessAnswerTwiceAsSeparateMessages) {
    m_router->SetDuplicate(true);
    Send(NewRegistrationRequest(m_factory));
    SendRequest(9);
    // One registration answer plus two for the business request makes three.
    ASSERT_TRUE(m_router->AwaitDelivered(3, kHangGuardMs));
    // A fourth, unwanted answer might still be on its way when the third is delivered; after idle
    // the number of pushes is final.
    ASSERT_TRUE(m_router->AwaitIdle(kHangGuardMs));

    const auto pushes = m_channel.Pushes();
    ASSERT_EQ(pushes.size(), 3u) << "the registration answer is not doubled";
    EXPECT_TRUE(IsRegistrationAnswer(pushes[0].message));
    EXPECT_EQ(SendIdOf(pushes[1].message), 9);
    EXPECT_EQ(SendIdOf(pushes[2].message), 9);
    // The channel releases every message it took, so pushing one message twice would release it
    // twice.
    EXPECT_NE(pushes[1].message, pushes[2].message);
}

// One way of leaving requests unanswered. The two flags say which kind of request still gets its
// answer under the switch that arm sets.
struct DropCase {
    const char* name;
    std::function<void(CRouter&)> arm;
    bool registrationAnswered;
    bool businessAnswered;
};

void PrintTo(const DropCase& param, std::ostream* out) {
    *out << param.name;
}

const DropCase kDropCases[] = {
    {"DropMode", [](CRouter& router) { router.SetMode(RouterMode::kDrop); }, false, false},
    {"UnansweredRegistration", [](CRouter& router) { router.SetAnswerRegistration(false); }, false, true},
    {"WholeDropFraction", [](CRouter& router) { router.SetDropFraction(1.0); }, true, false},
};

class RouterDropTest : public RouterTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(RouterDropTest, DroppedRequestsAreAcceptedAndReleasedUnanswered) {
    GetParam().arm(*m_router);
    Send(NewRegistrationRequest(m_factory));
    SendRequest(3);
    // Some cases deliver nothing, so idle is the one end that all of them reach.
    ASSERT_TRUE(m_router->AwaitIdle(kHangGuardMs));

    const auto pushes = m_channel.Pushes();
    const bool registrationAnswered =
        std::any_of(pushes.begin(), pushes.end(), [](const auto& push) { return IsRegistrationAnswer(push.message); });
    const auto sendIds = PushedSendIds(m_channel);
    EXPECT_EQ(registrationAnswered, GetParam().registrationAnswered);
    // A registration answer appears in the list as 0, so it cannot be mistaken for the answer to
    // send ID 3.
    EXPECT_EQ(std::count(sendIds.begin(), sendIds.end(), 3) == 1, GetParam().businessAnswered);
    EXPECT_EQ(m_router->Accepted(), 2);
    // Drop mode pushes nothing, so 2 - 0 = 2 are dropped. The other two cases push one answer, so
    // 2 - 1 = 1 is.
    EXPECT_EQ(m_router->Dropped(), 2 - static_cast<int64_t>(pushes.size()));
    // Accepted requests are released whether they are answered or not, and the channel keeps its
    // answers until TearDown. What is alive is therefore what was pushed.
    EXPECT_EQ(m_factory.Ledger().Live(), static_cast<int64_t>(pushes.size())) << "only answers the channel took";
}

INSTANTIATE_TEST_SUITE_P(Switches, RouterDropTest, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Send IDs 1 to kDrawRequests through a new router with this seed and
// fraction; answers the send IDs that came back.
constexpr int32_t kDrawRequests = 200;

// Builds everything anew on each call, so that two runs differ only in seed and fraction. The
// requests go out from one thread in rising order, which keeps the draws matched to the same
// requests.
std::vector<int32_t> AnsweredUnder(uint64_t seed, double fraction) {
    CMessageFactory factory;
    FakeChannel channel;
    {
        // The router lives in an inner block so that it is gone before the channel's messages are
        // released and the factory is checked.
        CRouter router(factory);
        router.SetSeed(seed);
        router.SetDropFraction(fraction);
        for (int32_t sendId = 1; sendId <= kDrawRequests; ++sendId) {
            EXPECT_EQ(router.SendMsg(NewRequest(factory, sendId), &channel), CRouter::kAccepted);
        }
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(router.AwaitIdle(kHangGuardMs));
        // Each of the 200 requests is either dropped or answered, so the two counts must add up to
        // the whole.
        EXPECT_EQ(router.Dropped() + router.AnswersDelivered(), kDrawRequests);
    }
    // The send IDs are read out before ReleaseTaken gives the messages back.
    const std::vector<int32_t> answered = PushedSendIds(channel);
    channel.ReleaseTaken();
    EXPECT_EQ(factory.Problems(), "");
    return answered;
}

TEST(RouterDropFraction, TheSameSeedDropsTheSameRequests) {
    const std::vector<int32_t> answered = AnsweredUnder(7, 0.5);
    // With some requests answered and some dropped, the comparison below cannot pass merely
    // because both lists are empty or both are full.
    EXPECT_GT(answered.size(), 0u);
    EXPECT_LT(answered.size(), static_cast<size_t>(kDrawRequests));
    EXPECT_EQ(AnsweredUnder(7, 0.5), answered);
    EXPECT_NE(AnsweredUnder(8, 0.5), answered);
    EXPECT_EQ(AnsweredUnder(7, 0.0).size(), static_cast<size_t>(kDrawRequests));
}

TEST_F(RouterTest, AnswerRefusedByTheChannelIsReleasedByTheRouter) {
    m_channel.SetRefuse(true);
    SendRequest(3);
    ASSERT_TRUE(m_router->AwaitIdle(kHangGuardMs));
    EXPECT_EQ(m_router->AnswersRefusedByChannel(), 1);
    EXPECT_EQ(m_router->AnswersDelivered(), 0);

    // An injected answer takes the same path: the channel's result comes back to the caller, and
    // the router releases the refused message itself.
    EXPECT_EQ(m_router->PushAnswer(&m_channel, 4), kChannelRefuses);
    EXPECT_EQ(m_router->AnswersRefusedByChannel(), 2);
    // The fake records refused pushes too, which shows that both answers were offered and neither
    // was offered again.
    EXPECT_EQ(m_channel.Pushes().size(), 2u);
    EXPECT_EQ(m_factory.Ledger().Live(), 0);
}

// Teardown waits for the router to be idle before the channel goes: an
// answer inside the channel's PushMsg is still on its way in.
TEST_F(RouterTest, NotIdleWhileAnAnswerIsStillBeingPushed) {
    m_channel.SetHoldPushes(true);
    SendRequest(5);
    // Makes sure the answer is inside PushMsg before idleness is asked about; otherwise the next
    // check might only see it waiting in the queue.
    ASSERT_TRUE(m_channel.AwaitPushes(1));
    // A zero timeout asks for the state right now, while the push cannot finish.
    EXPECT_FALSE(m_router->AwaitIdle(0));
    m_channel.SetHoldPushes(false);
    EXPECT_TRUE(m_router->AwaitIdle(kHangGuardMs));
    EXPECT_EQ(PushedSendIds(m_channel), std::vector<int32_t>{5});
}

TEST_F(RouterTest, InjectedAnswersArePushedOnTheCallersThread) {
    EXPECT_EQ(m_router->PushAnswer(&m_channel, 77), 0);
    // No waiting is needed, unlike after SendMsg, since PushAnswer does not go through the
    // delivery thread.
    EXPECT_EQ(PushedSendIds(m_channel), std::vector<int32_t>{77}) << "pushed before the call returned";
    EXPECT_EQ(m_router->PushRegistrationAnswer(&m_channel), 0);
    IEsbMessage* own = m_factory.NewMessage();
    EXPECT_EQ(m_router->Deliver(&m_channel, own), 0);

    const auto pushes = m_channel.Pushes();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_TRUE(IsRegistrationAnswer(pushes[1].message));
    // Deliver pushes the very message it was given and makes no copy.
    EXPECT_EQ(pushes[2].message, own);
    // Injected answers use the same running number as queued ones, so the third push has tag 3.
    EXPECT_EQ(pushes[2].tag, 3u);
    EXPECT_EQ(m_router->AnswersDelivered(), 3);
    EXPECT_EQ(m_router->Requests(), 0);

    // The test keeps no pointer to this message, so the router must release it even though there
    // is no channel to push it to.
    EXPECT_EQ(m_router->Deliver(nullptr, m_factory.NewMessage()), CRouter::kNoChannel) << "and released";
    EXPECT_EQ(m_router->Deliver(&m_channel, nullptr), CRouter::kNoMessage);
}

TEST_F(RouterTest, AnswerWithoutAMessageFromTheFactoryIsCountedNotPushed) {
    m_factory.SetNewMessageFault({2, false});
    SendRequest(1);  // the request is message 1, its answer would be message 2
    ASSERT_TRUE(m_router->AwaitIdle(kHangGuardMs));
    EXPECT_EQ(m_router->Accepted(), 1);
    // A failed answer has a counter of its own. The request itself still counts as accepted and is
    // not handed back to the sender.
    EXPECT_EQ(m_router->AnswerFailures(), 1);
    EXPECT_TRUE(m_channel.Pushes().empty());
}

TEST_F(RouterTest, DestructionReleasesQueuedAndHeldAnswers) {
    // One hour, 3,600,000 ms. The destructor has to cut the delay short, or the reset below would
    // sit it out.
    constexpr int32_t kLongerThanAnyTestMs = 3600 * 1000;
    m_router->SetDelayMs(kLongerThanAnyTestMs);
    // The first answer waits out the delay in the delivery thread, the
    // second in the queue, the third in the held list.
    SendRequest(1);
    SendRequest(2);
    // Changing the mode affects only requests sent from here on; the two before it stay in the
    // delivery queue.
    m_router->SetMode(RouterMode::kHold);
    SendRequest(3);
    EXPECT_EQ(m_router->HeldCount(), 1u);

    // Destroys the router early so that the checks can look at what it left behind. The reset in
    // TearDown then finds an empty pointer and does nothing.
    m_router.reset();
    EXPECT_TRUE(m_channel.Pushes().empty());
    EXPECT_EQ(m_factory.Ledger().Live(), 0);
}

class RouterStressTest : public RouterTest, public ::testing::WithParamInterface<RouterMode> {};

TEST_P(RouterStressTest, ManySendersEachGetTheirAnswerOnce) {
    constexpr int32_t kSenders = 4;
    constexpr int32_t kPerSender = 250;
    constexpr int32_t kTotal = kSenders * kPerSender;
    m_router->SetMode(GetParam());
    std::vector<std::thread> senders;
    for (int32_t sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([this, sender] {
            for (int32_t i = 1; i <= kPerSender; ++i) {
                // Sender 0 uses 1 to 250 and sender 3 uses 751 to 1000, so every send ID from 1 to
                // 1000 is used exactly once.
                EXPECT_EQ(m_router->SendMsg(NewRequest(m_factory, sender * kPerSender + i), &m_channel),
                          CRouter::kAccepted);
            }
        });
    }
    if (GetParam() == RouterMode::kHold) {
        // All 1000 answers must be held before they are let go. DeliverHeld(-1) takes only what is
        // held at that moment, and a later one would stay behind.
        ASSERT_TRUE(m_router->AwaitHeld(kTotal, kHangGuardMs));
        EXPECT_EQ(m_router->DeliverHeld(-1), static_cast<size_t>(kTotal));
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    ASSERT_TRUE(m_router->AwaitDelivered(kTotal, kHangGuardMs));

    std::vector<int32_t> sendIds = PushedSendIds(m_channel);
    std::sort(sendIds.begin(), sendIds.end());
    std::vector<int32_t> expected(kTotal);
    for (int32_t i = 0; i < kTotal; ++i) {
        expected[i] = i + 1;
    }
    // Equality with 1 to 1000 rules out both lost and doubled answers. The order is not checked,
    // since the senders run side by side.
    EXPECT_EQ(sendIds, expected);
    EXPECT_EQ(m_router->Requests(), kTotal);
}

INSTANTIATE_TEST_SUITE_P(Modes, RouterStressTest, ::testing::Values(RouterMode::kLoopback, RouterMode::kHold),
                         [](const auto& info) { return info.param == RouterMode::kHold ? "Hold" : "Loopback"; });

}  // namespace
}  // namespace container
