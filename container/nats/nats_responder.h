// CNatsResponder: a service on the far side of a CNatsRouter. It subscribes
// to the request subject in a queue group (several responders share the
// load), decodes each request, makes the answer the loopback router makes
// (CAnswerMaker) and publishes it to the request's reply subject. A request
// it cannot decode, or cannot answer for want of memory, gets an error reply
// naming why (CNatsErrorReply), sent at once even when answers are held.
//
// With a deployment key file set, a request whose message authentication
// code is missing or wrong is counted and dropped unread, and every answer
// is signed (message_authenticator.h).
//
// Switches for tests and the responder tool: a simulated work time, a seeded
// fraction of requests left unanswered ("failed"), every answer sent twice,
// and holding answers until the caller releases them (in either order, or
// after sending something else to their reply subjects first).
//
// Requests arrive on one client thread; the switches are set before Start.
// Owned by the container, which keeps the CNatsLibrary and the factory alive
// longer. Any thread may call the held-answer operations and the counts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "container/answer_maker.h"
#include "container/message_factory.h"
#include "container/mutex.h"
#include "container/nats/message_authenticator.h"
#include "container/nats/nats_connection.h"
#include "container/nats/wire_form.h"

namespace container {

class CNatsResponder final : private INatsEvents {
public:
    struct SSettings {
        SNatsSettings connection;
        std::string requestSubject = "qv.requests";
        std::string queueGroup = "qv.responders";
        // Non-empty: registration requests forwarded there are answered too.
        std::string registrationSubject;
        int32_t workMs = 0;
        double failFraction = 0.0;
        uint64_t seed = 1;
        bool answerTwice = false;
        bool holdAnswers = false;
        // Answers held at once; a request beyond it is dropped and counted
        // (HeldOverflow), so holding cannot take memory without end.
        int32_t heldLimit = kDefaultHeldLimit;
        // What the client may queue for each subscription before it drops
        // requests as a slow consumer (Dropped): messages and bytes, -1 for
        // no limit of that kind. Above the client's own defaults (65,536 and
        // 64 MB): a burst waits here instead of being lost.
        int32_t pendingMessages = kDefaultPendingMessages;
        int32_t pendingBytes = kDefaultPendingBytes;
        // Told each problem worth a record, in plain words; on the client's
        // thread. Null: counted only.
        std::function<void(const std::string&)> problemSink;
        // Non-empty: requests are checked and answers signed with the keys
        // of this file (deployment_key_file.h); Start fails when it cannot
        // be read.
        std::string keyFile;
    };
    static constexpr int64_t kProblemRecordEvery = 1000;
    static constexpr int32_t kDefaultHeldLimit = 65536;
    static constexpr int32_t kDefaultPendingMessages = 512 * 1024;
    static constexpr int32_t kDefaultPendingBytes = 256 * 1024 * 1024;
    enum class Order { kOldestFirst, kNewestFirst };

    CNatsResponder(CNatsLibrary& library, CMessageFactory& factory, SSettings settings);
    ~CNatsResponder();
    CNatsResponder(const CNatsResponder&) = delete;
    CNatsResponder& operator=(const CNatsResponder&) = delete;

    // Connects and subscribes; false, with the reason in `error`, on failure.
    bool Start(std::string& error);
    // Finishes the requests that arrived, flushes, and closes (up to
    // `timeoutMs`); held answers stay unsent.
    void Drain(int32_t timeoutMs);

    // Held answers: how many, a wait for at least `count` (false after the
    // time-out), and their release; each answers how many it published to.
    size_t HeldCount() const;
    bool AwaitHeld(size_t count, int32_t timeoutMs) const;
    size_t ReleaseHeld(Order order);
    // Publishes `payload` to every held answer's reply subject, with its request's
    // digest, keeping them held.
    size_t SendToHeld(const std::string& payload);

    int64_t Served() const noexcept { return m_served.load(); }
    int64_t Failed() const noexcept { return m_failed.load(); }
    int64_t Undecodable() const noexcept { return m_undecodable.load(); }
    int64_t ReplyFailures() const noexcept { return m_replyFailures.load(); }
    int64_t Disconnects() const noexcept { return m_disconnects.load(); }
    int64_t PermissionViolations() const noexcept { return m_permissionViolations.load(); }
    int64_t SlowConsumers() const noexcept { return m_slowConsumers.load(); }
    int64_t AsyncErrors() const noexcept { return m_asyncErrors.load(); }
    // Requests the client dropped unread for a slow consumer (over the
    // pending limits), as last read from the subscriptions: after each
    // request handled, at each slow-consumer report and before a drain.
    int64_t Dropped() const noexcept { return m_requestsDropped.load() + m_registrationsDropped.load(); }
    // Requests dropped because heldLimit answers were held already.
    int64_t HeldOverflow() const noexcept { return m_heldOverflow.load(); }
    // Requests dropped for a missing, or a wrong, authentication code.
    int64_t MacMissing() const noexcept { return m_macMissing.load(); }
    int64_t MacWrong() const noexcept { return m_macWrong.load(); }
    std::string ConnectedUrl() const { return m_connection.ConnectedUrl(); }

private:
    struct SHeld {
        std::string replySubject;
        std::string digest;  // of the request, in hexadecimal
        std::string payload;
    };

    static void OnRequest(natsConnection* connection, natsSubscription* subscription, natsMsg* request, void* closure);
    // The client's word that a closed subscription's handler has returned
    // for the last time; destruction waits for it, as OnRequest uses this.
    static void OnSubscriptionDone(void* closure);
    // Subscribes to `subject` in the queue group with the pending limits,
    // and asks to be told when the subscription is done.
    natsStatus Subscribe(const std::string& subject, natsSubscription*& subscription);
    void HandleRequest(natsMsg* request, bool registration) noexcept;
    // Replaces `payload` with the encoded answer to a request; kNone, or why
    // no answer can be made.
    WireError AnswerFor(const char* data, size_t size, bool registration, std::string& payload);
    // Whether the request carries a right code, or no key is set; counts why not.
    bool IsAuthentic(natsMsg* request) noexcept;
    bool RollFailure();
    // Reads the client's dropped count of `subscription` into its member.
    void ReadDropped(natsSubscription* subscription) noexcept;
    // Publishes an answer with the digest of the request it answers.
    void Reply(const char* subject, const char* digest, const std::string& payload) noexcept;
    // Tells the requester why its request gets no answer (CNatsErrorReply).
    void ReplyError(const char* subject, WireError error) noexcept;

    void OnDisconnected() noexcept override { ++m_disconnects; }
    void OnReconnected() noexcept override {}
    void OnAsyncError(natsSubscription* subscription, natsStatus status, const char* detail) noexcept override;

    CMessageFactory& m_factory;
    const SSettings m_settings;
    CAnswerMaker m_maker;
    std::mt19937_64 m_failureDice;  // used on the request thread only
    mutable CMutex m_heldLock;
    mutable std::condition_variable m_heldChanged;
    std::deque<SHeld> m_held QV_GUARDED_BY(m_heldLock);
    std::atomic<int64_t> m_served{0};
    std::atomic<int64_t> m_failed{0};
    std::atomic<int64_t> m_undecodable{0};
    std::atomic<int64_t> m_replyFailures{0};
    std::atomic<int64_t> m_disconnects{0};
    std::atomic<int64_t> m_permissionViolations{0};
    std::atomic<int64_t> m_slowConsumers{0};
    std::atomic<int64_t> m_asyncErrors{0};
    std::atomic<int64_t> m_macMissing{0};
    std::atomic<int64_t> m_macWrong{0};
    std::atomic<int64_t> m_requestsDropped{0};
    std::atomic<int64_t> m_registrationsDropped{0};
    std::atomic<int64_t> m_heldOverflow{0};
    std::unique_ptr<const CMessageAuthenticator> m_authenticator;  // null: no key set

    CMutex m_subscriptionsLock;
    std::condition_variable m_subscriptionsDone;
    int32_t m_subscriptionsLive QV_GUARDED_BY(m_subscriptionsLock) = 0;

    // Last: its events use the members above.
    CNatsConnection m_connection;
    natsSubscription* m_requests = nullptr;
    natsSubscription* m_registrations = nullptr;
};

}  // namespace container
