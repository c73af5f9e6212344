/*
 * Answers requests taken from a queue group: the client's callback passes each one to
 * HandleRequest, which checks, decodes and answers it, then publishes the answer or holds it for
 * ReleaseHeld. Start has to succeed before anything arrives. The counters are atomic because
 * client threads raise them while other threads read them, and m_heldLock joins the request thread
 * to the callers that wait for, send to or release held answers.
 */
#include "container/nats/nats_responder.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "container/message.h"
#include "container/nats/nats_error_reply.h"
#include "container/nats/request_digest.h"
#include "container/nats/deployment_key_file.h"
#include "container/nats/wire_form.h"

namespace container {

// The argument is moved into m_settings first, so the later members read m_settings; this relies
// on the declaration order in the class.
CNatsResponder::CNatsResponder(CNatsLibrary& library, CMessageFactory& factory, SSettings settings)
    : m_factory(factory),
      m_settings(std::move(settings)),
      m_maker(factory),
      m_failureDice(m_settings.seed),
      m_connection(library, m_settings.connection, this) {}

namespace {
// A hang guard: a closed subscription's handler returns within one request.
constexpr auto kSubscriptionDoneWait = std::chrono::seconds(10);
}  // namespace

CNatsResponder::~CNatsResponder() {
    // Closing comes first because it ends the subscriptions, and only then do their completion
    // callbacks bring m_subscriptionsLive down to zero.
    m_connection.Close();
    {
        // When nothing was subscribed the count is already zero and the wait returns at once.
        CUniqueLock lock(m_subscriptionsLock);
        m_subscriptionsDone.wait_for(lock.Native(), kSubscriptionDoneWait,
                                     [this]() QV_REQUIRES(m_subscriptionsLock) { return m_subscriptionsLive == 0; });
    }
    for (natsSubscription* subscription : {m_requests, m_registrations}) {
        if (subscription != nullptr) {
            natsSubscription_Destroy(subscription);
        }
    }
}

bool CNatsResponder::Start(std::string& error) {
    // The key is loaded before connecting, so an unusable file fails Start before any request can
    // arrive unchecked. With no file named, m_authenticator stays null and requests are neither
    // checked nor answers signed.
    if (!m_settings.keyFile.empty() &&
        (m_authenticator = LoadDeploymentKeyFile(m_settings.keyFile, error)) == nullptr) {
        return false;
    }
    if (!m_connection.Connect(error)) {
        return false;
    }
    natsStatus status = Subscribe(m_settings.requestSubject, m_requests);
    if (status == NATS_OK && !m_settings.registrationSubject.empty()) {
        status = Subscribe(m_settings.registrationSubject, m_registrations);
    }
    if (status == NATS_OK) {
        // Subscribed at the server before Start returns, so a request sent
        // right after finds a responder.
        status = natsConnection_Flush(m_connection.Handle());
    }
    if (status != NATS_OK) {
        error = std::string("cannot subscribe to ") + m_settings.requestSubject + ": " + natsStatus_GetText(status);
        return false;
    }
    return true;
}

natsStatus CNatsResponder::Subscribe(const std::string& subject, natsSubscription*& subscription) {
    natsStatus status = natsConnection_QueueSubscribe(&subscription, m_connection.Handle(), subject.c_str(),
                                                      m_settings.queueGroup.c_str(), &OnRequest, this);
    if (status == NATS_OK) {
        status = natsSubscription_SetOnCompleteCB(subscription, &OnSubscriptionDone, this);
        // Counted only once the completion callback is registered, since nothing else lowers the
        // count; a subscription counted without it would hold the destructor for the whole
        // kSubscriptionDoneWait.
        if (status == NATS_OK) {
            CMutexLock lock(m_subscriptionsLock);
            ++m_subscriptionsLive;
        }
    }
    if (status == NATS_OK) {
        status = natsSubscription_SetPendingLimits(subscription, m_settings.pendingMessages, m_settings.pendingBytes);
    }
    return status;
}

void CNatsResponder::OnSubscriptionDone(void* closure) {
    auto* self = static_cast<CNatsResponder*>(closure);
    CMutexLock lock(self->m_subscriptionsLock);
    --self->m_subscriptionsLive;
    // Notifies with the lock still held, so the destructor cannot leave its wait and destroy the
    // condition variable while it is being signalled.
    self->m_subscriptionsDone.notify_all();
}

void CNatsResponder::OnRequest(natsConnection* /*connection*/, natsSubscription* subscription, natsMsg* request,
                               void* closure) {
    auto* self = static_cast<CNatsResponder*>(closure);
    // Without a registration subject m_registrations is null, so the null test keeps a null
    // subscription from passing as the registration one.
    self->HandleRequest(request, subscription == self->m_registrations && subscription != nullptr);
    // The handler owns the message. It is destroyed only now because HandleRequest works on
    // pointers into its subject and data.
    natsMsg_Destroy(request);
    // A drop leaves the queue full, so a request is handled after each one
    // and this read sees it.
    self->ReadDropped(subscription);
}

void CNatsResponder::ReadDropped(natsSubscription* subscription) noexcept {
    int64_t dropped = 0;
    if (subscription == nullptr || natsSubscription_GetDropped(subscription, &dropped) != NATS_OK) {
        return;
    }
    std::atomic<int64_t>& known = subscription == m_registrations ? m_registrationsDropped : m_requestsDropped;
    int64_t seen = known.load();
    // Raises the stored count to the highest value read, whichever thread comes last. With 5
    // stored and 7 read here, another thread may store 9 first: the exchange fails, loads 9 into
    // `seen`, and the loop ends with 9 kept.
    while (dropped > seen && !known.compare_exchange_weak(seen, dropped)) {
    }
}

void CNatsResponder::Drain(int32_t timeoutMs) {
    // The client forgets the counts when the subscriptions close.
    for (natsSubscription* subscription : {m_requests, m_registrations}) {
        ReadDropped(subscription);
    }
    m_connection.Drain(timeoutMs);
}

void CNatsResponder::HandleRequest(natsMsg* request, bool registration) noexcept {
    // Checked before anything else, so a rejected request costs no work time and gets no reply,
    // not even an error reply.
    if (!IsAuthentic(request)) {
        return;
    }
    const char* reply = natsMsg_GetReply(request);
    if (m_settings.workMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_settings.workMs));
    }
    // A request without a reply subject counts as failed without rolling, so it does not shift the
    // seeded sequence for later requests.
    if (reply == nullptr || RollFailure()) {
        ++m_failed;
        return;
    }
    try {
        const char* data = natsMsg_GetData(request);
        const auto size = static_cast<size_t>(natsMsg_GetDataLength(request));
        std::string payload;
        const WireError error = AnswerFor(data, size, registration, payload);
        if (error != WireError::kNone) {
            ++m_undecodable;
            ReplyError(reply, error);
            return;
        }
        // The digest covers the reply subject and the request's bytes, and goes out with the
        // answer. If it cannot be made, nothing is sent and a reply failure is counted.
        const std::optional<SRequestDigest> digest = SRequestDigest::Of(reply, std::string_view(data, size));
        if (!digest) {
            ++m_replyFailures;
            return;
        }
        if (m_settings.holdAnswers) {
            CMutexLock lock(m_heldLock);
            // A negative limit is raised to 0 before the cast, which would otherwise turn it into
            // a huge one. With a limit of 2, a request arriving while two answers are held is
            // dropped and counted; a limit of 0 holds none.
            if (m_held.size() >= static_cast<size_t>(std::max(m_settings.heldLimit, 0))) {
                ++m_heldOverflow;
                return;
            }
            // A held answer counts as served when it is queued, not when it is released.
            ++m_served;
            m_held.push_back({reply, digest->Hex(), std::move(payload)});
            m_heldChanged.notify_all();
            return;
        }
        // Counted before publishing, so a request whose answer then fails to go out appears in
        // both Served and ReplyFailures.
        ++m_served;
        const SRequestDigest::SHexText digestText = digest->HexText();
        Reply(reply, digestText.data(), payload);
        if (m_settings.answerTwice) {
            Reply(reply, digestText.data(), payload);
        }
    } catch (const std::bad_alloc&) {
        ++m_replyFailures;
    }
}

WireError CNatsResponder::AnswerFor(const char* data, size_t size, bool registration, std::string& payload) {
    const CWireForm::SDecoded decoded = CWireForm::Decode(data, size, m_factory);
    if (decoded.message == nullptr) {
        return decoded.error;
    }
    IEsbMessage* answer = registration ? m_maker.RegistrationAnswer() : m_maker.AnswerTo(decoded.message);
    // The request is released only after the answer has been made from it; the answer in turn is
    // released after encoding, as `payload` then holds all that is sent.
    decoded.message->Release();
    const CMessage* own = CMessage::From(answer);
    const bool encoded = own != nullptr && CWireForm::Encode(*own, payload);
    if (answer != nullptr) {
        answer->Release();
    }
    // An answer that could not be made is the responder's want of memory.
    return encoded ? WireError::kNone : WireError::kNoMessage;
}

bool CNatsResponder::IsAuthentic(natsMsg* request) noexcept {
    if (m_authenticator == nullptr) {
        return true;
    }
    using Verdict = CMessageAuthenticator::Verdict;
    const Verdict verdict = m_authenticator->Check(CMessageAuthenticator::Direction::kRequest, request);
    if (verdict != Verdict::kAuthentic) {
        // Any verdict other than a missing code counts as a wrong one.
        ++(verdict == Verdict::kMissing ? m_macMissing : m_macWrong);
    }
    return verdict == Verdict::kAuthentic;
}

bool CNatsResponder::RollFailure() {
    if (m_settings.failFraction <= 0.0) {
        return false;
    }
    // The draw runs from 0 up to but not including 1, so 0.25 fails about one request in four and
    // 1.0 fails each. The same seed gives the same sequence of draws.
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_failureDice) < m_settings.failFraction;
}

void CNatsResponder::Reply(const char* subject, const char* digest, const std::string& payload) noexcept {
    natsMsg* answer = nullptr;
    natsStatus status = natsMsg_Create(&answer, subject, nullptr, payload.data(), static_cast<int>(payload.size()));
    if (status == NATS_OK) {
        status = natsMsgHeader_Set(answer, kRequestDigestHeader, digest);
    }
    // The digest header is already set when the answer is signed. A failure at any step skips the
    // rest and is counted once below.
    if (status == NATS_OK && m_authenticator != nullptr) {
        status = m_authenticator->Attach(answer, CMessageAuthenticator::Direction::kAnswer);
    }
    if (status == NATS_OK) {
        status = natsConnection_PublishMsg(m_connection.Handle(), answer);
    }
    natsMsg_Destroy(answer);
    if (status != NATS_OK) {
        ++m_replyFailures;
    }
}

void CNatsResponder::ReplyError(const char* subject, WireError error) noexcept {
    if (CNatsErrorReply::Publish(m_connection.Handle(), subject, error, m_authenticator.get()) != NATS_OK) {
        ++m_replyFailures;
    }
}

void CNatsResponder::OnAsyncError(natsSubscription* subscription, natsStatus status, const char* detail) noexcept {
    const char* kind = "asynchronous error";
    std::atomic<int64_t>* counter = &m_asyncErrors;
    if (status == NATS_NOT_PERMITTED) {
        kind = "permission violation";
        counter = &m_permissionViolations;
    } else if (status == NATS_SLOW_CONSUMER) {
        kind = "slow consumer, requests dropped";
        counter = &m_slowConsumers;
        ReadDropped(subscription);
    }
    const int64_t count = ++*counter;
    // Each kind has its own counter, so with kProblemRecordEvery at 1000 the sink hears of the
    // 1st, 1000th and 2000th event of that kind.
    if (!m_settings.problemSink || !IsRecordDue(count, kProblemRecordEvery)) {
        return;
    }
    try {
        m_settings.problemSink(std::string(kind) + ": " + detail + "; " + std::to_string(count) + " so far");
    } catch (...) {
        // A record lost for want of memory leaves the counter right.
    }
}

size_t CNatsResponder::HeldCount() const {
    CMutexLock lock(m_heldLock);
    return m_held.size();
}

bool CNatsResponder::AwaitHeld(size_t count, int32_t timeoutMs) const {
    CUniqueLock lock(m_heldLock);
    // The predicate is tested before waiting, so answers already held satisfy it at once.
    return m_heldChanged.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs),
                                  [&]() QV_REQUIRES(m_heldLock) { return m_held.size() >= count; });
}

size_t CNatsResponder::ReleaseHeld(Order order) {
    std::deque<SHeld> held;
    {
        CMutexLock lock(m_heldLock);
        // Taking the whole queue under the lock lets publishing run without it. Requests answered
        // meanwhile are held in the emptied queue and wait for the next release.
        held.swap(m_held);
    }
    if (order == Order::kNewestFirst) {
        std::reverse(held.begin(), held.end());
    }
    for (const SHeld& answer : held) {
        Reply(answer.replySubject.c_str(), answer.digest.c_str(), answer.payload);
    }
    // The flush is a round trip to the server, so once it succeeds the server has received the
    // answers published above.
    natsConnection_Flush(m_connection.Handle());
    return held.size();
}

size_t CNatsResponder::SendToHeld(const std::string& payload) {
    // The lock is kept through the flush, so a concurrent ReleaseHeld cannot publish the real
    // answers in between; a request about to be held waits too.
    CMutexLock lock(m_heldLock);
    for (const SHeld& answer : m_held) {
        Reply(answer.replySubject.c_str(), answer.digest.c_str(), payload);
    }
    natsConnection_Flush(m_connection.Handle());
    return m_held.size();
}

}  // namespace container
