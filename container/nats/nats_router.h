// CNatsRouter: an IRouter of the reference container that carries requests
// over NATS to responder services and pushes their answers into the channel.
//
// SendMsg encodes the request (CWireForm) and publishes it on the request
// subject with a reply subject "<inbox>.<channel index>" on this router's
// inbox, so an answer names its channel and needs no per-request table: a
// lost answer leaks nothing. Accepted requests are handed to the router once
// published. While disconnected, or when the payload exceeds the server's
// maximum, SendMsg refuses at once and the sender keeps its message: nothing
// is buffered, so a request its sender gave up on never runs later.
//
// The registration request is answered here, as the loopback router answers
// it (the answer travels through the inbox like any other), unless a
// registration subject is set, which then gets the request instead.
//
// With a deployment key file set, every request (and the registration
// answer made here) carries a message authentication code, and an answer
// whose code is missing or wrong is counted and dropped before it is decoded
// (message_authenticator.h).
//
// Answers arrive on one client thread, are decoded into messages from the
// factory and pushed into their channel; an answer the channel refuses is
// released. No-responder replies, slow-consumer drops, decode failures,
// answers for unknown channels, disconnects and reconnects are counted and
// logged (nats_router_counters.h).
//
// One connection per router, "send as soon as possible" on by default: the
// channel's synchronous senders wait for each round trip, and the client's
// 1 ms hold on small publishes would dominate it. A router that carries only
// bulk asynchronous traffic may turn it off for about ten times the throughput.
//
// Owned by the container, which keeps the CNatsLibrary, the factory, the log
// and every channel that sent through it alive until Close (or destruction)
// returns; no answer is pushed after that. Any thread may call SendMsg.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "container/answer_maker.h"
#include "container/message_factory.h"
#include "container/mutex.h"
#include "container/nats/message_authenticator.h"
#include "container/nats/nats_connection.h"
#include "container/nats/nats_router_counters.h"
#include "container/uncounted.h"
#include "host/channel_interfaces.h"
#include "host/services.h"

namespace container {

class CNatsRouter final : public CUncounted<IRouter>, private INatsEvents {
public:
    static constexpr int32_t kAccepted = qv::kRouterAccepted;
    static constexpr int32_t kRefused = qv::kRouterRefused;
    static constexpr size_t kMaxChannels = 64;

    struct SSettings {
        SNatsSettings connection;
        std::string requestSubject = "qv.requests";
        // Empty: the registration request is answered here.
        std::string registrationSubject;
        // Answers the client may hold for the channel before it drops them
        // as a slow consumer.
        int32_t pendingAnswerLimit = 65536;
        // Non-empty: messages are signed and answers checked with the keys
        // of this file (deployment_key_file.h); Start fails when it cannot
        // be read.
        std::string keyFile;
    };

    CNatsRouter(CNatsLibrary& library, CMessageFactory& factory, ILogService& log, SSettings settings);
    ~CNatsRouter();
    CNatsRouter(const CNatsRouter&) = delete;
    CNatsRouter& operator=(const CNatsRouter&) = delete;

    // Connects and subscribes to the inbox; false, with the reason in
    // `error`, when that fails (SendMsg then refuses everything).
    bool Start(std::string& error);
    // Stops taking requests and pushing answers, and waits for a push in
    // progress; later answers are dropped undecoded. Idempotent.
    void Close() noexcept;

    // kAccepted: published, and the message handed to the router. kRefused:
    // the sender keeps its message, untouched.
    int32_t SendMsg(IEsbMessage* message, IMessageService* sender) noexcept override;

    SNatsRouterCounts Counts() const noexcept;
    // The URL of the server in use, or "" while disconnected.
    std::string ConnectedUrl() const { return m_connection.ConnectedUrl(); }
    const SSettings& Settings() const noexcept { return m_settings; }

private:
    struct SChannel {
        IMessageService* service = nullptr;
        std::string replySubject;
    };
    enum class Counter {
#define QV_NATS_COUNTER_ENUM(member, name, code, every, text) member,
        QV_NATS_ROUTER_COUNTERS(QV_NATS_COUNTER_ENUM)
#undef QV_NATS_COUNTER_ENUM
            kCount
    };

    // The sender's entry, added on its first request; null when full.
    const SChannel* ChannelOf(IMessageService* sender) noexcept;
    // Counts one event and writes its log record when it is due.
    void Count(Counter counter, const std::string& detail = "") noexcept;
    int32_t Refuse(Counter why, const std::string& detail = "") noexcept;
    // Publishes the payload on `subject` with the channel's reply subject, or
    // with a null subject straight to the channel; false when the client
    // refused it.
    bool Publish(const SChannel& channel, const std::string* subject, const std::string& payload) noexcept;

    // Whether the answer carries a right code, or no key is set; counts why not.
    bool IsAuthentic(natsMsg* answer) noexcept;

    static void OnAnswer(natsConnection* connection, natsSubscription* subscription, natsMsg* answer, void* closure);
    void HandleAnswer(natsMsg* answer) noexcept;
    // Enters the answer path; false once closed.
    bool EnterAnswerPath() noexcept;
    void LeaveAnswerPath() noexcept;

    void OnDisconnected() noexcept override;
    void OnReconnected() noexcept override;
    void OnAsyncError(natsSubscription* subscription, natsStatus status) noexcept override;

    CMessageFactory& m_factory;
    ILogService& m_log;
    const SSettings m_settings;
    CAnswerMaker m_maker;
    std::array<std::atomic<int64_t>, static_cast<size_t>(Counter::kCount)> m_counters{};

    // Channels are only added: an entry is complete before the count that
    // shows it is published, so readers take no lock.
    CMutex m_channelsLock;  // serialises additions
    std::array<SChannel, kMaxChannels> m_channels;
    std::atomic<size_t> m_channelCount{0};

    std::unique_ptr<const CMessageAuthenticator> m_authenticator;  // null: no key set
    std::string m_inbox;                                           // "<inbox>."; reply subjects append the index
    CMutex m_answerPathLock;
    std::condition_variable m_answerPathIdle;
    bool m_closed QV_GUARDED_BY(m_answerPathLock) = false;
    int32_t m_answersInFlight QV_GUARDED_BY(m_answerPathLock) = 0;

    // Last: its events use the members above.
    CNatsConnection m_connection;
    natsSubscription* m_subscription = nullptr;
};

}  // namespace container
