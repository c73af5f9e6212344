// CNatsRouter: an IRouter of the reference container that carries requests
// over NATS to responder services and pushes their answers into the channel.
//
// Each router is a node with an inbox of its own, "qv.inbox.<node name>",
// which is also the client's inbox prefix, so a server's permissions can
// confine a node to it. SendMsg encodes the request (CWireForm) and
// publishes it on the request subject with a reply subject of its own,
// "<inbox>.<channel index>.<token>": the token (CReplyTokens) is drawn at
// random for this request and waits in the channel's bounded table with the
// digest of the request (SRequestDigest) until its answer, a no-responder
// status or its deadline ends it. An answer is pushed only when its token
// waits and it carries its request's digest; any other is foreign, counted
// by reason and released. Accepted requests are handed to the router once
// published. While disconnected, when the payload exceeds the server's
// maximum, when every token of the channel waits, when the node's waiting
// asynchronous requests are at their limit, or once closed, SendMsg refuses
// at once and the sender keeps its message: nothing is buffered, so a
// request its sender gave up on never runs later.
//
// The registration request is answered here, as the loopback router answers
// it, and the answer handed straight to the channel (no trip through the
// server, so a node needs no right to publish to its own inbox), unless a
// registration subject is set, which then gets the request instead.
//
// With a deployment key file set, every request (and the registration
// answer made here) carries a message authentication code, and an answer
// whose code is missing or wrong is counted and dropped before it is decoded
// (message_authenticator.h).
//
// Answers arrive on one client thread, are decoded into messages from the
// factory and pushed into their channel; an answer the channel refuses is
// released. No-responder statuses (per exchange) and error replies from
// responders (CNatsErrorReply) end their exchange; a synchronous one is
// then answered here with a status answer (CAnswerMaker::StatusAnswer), so
// that its sender, who would otherwise wait out its time-out for nothing,
// returns at once and can tell why. Foreign answers, slow-consumer drops,
// decode failures, answers for unknown channels, permission violations,
// other asynchronous errors, disconnects and reconnects are counted and
// logged (nats_router_counters.h); none reaches a channel.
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
#include <string_view>

#include "container/answer_maker.h"
#include "container/message_factory.h"
#include "container/mutex.h"
#include "container/nats/message_authenticator.h"
#include "container/nats/nats_connection.h"
#include "container/nats/nats_router_counters.h"
#include "container/nats/reply_tokens.h"
#include "container/uncounted.h"
#include "host/channel_interfaces.h"
#include "host/services.h"

namespace container {

class CMessage;

class CNatsRouter final : public CUncounted<IRouter>, private INatsEvents {
public:
    static constexpr int32_t kAccepted = qv::kRouterAccepted;
    static constexpr int32_t kRefused = qv::kRouterRefused;
    static constexpr size_t kMaxChannels = 64;
    static constexpr size_t kMaxNodeName = 64;
    static constexpr int32_t kOutstandingPerSendId = 8;
    static constexpr char kInboxRoot[] = "qv.inbox";
    // One channel's whole table of the largest pool.
    static constexpr int32_t kDefaultOutstandingAsync = 65536;

    struct SSettings {
        SNatsSettings connection;
        std::string requestSubject = "qv.requests";
        // Empty: the registration request is answered here.
        std::string registrationSubject;
        // Answers the client may hold for the channel before it drops them
        // as a slow consumer.
        int32_t pendingAnswerLimit = 65536;
        // The node's name in its inbox, "qv.inbox.<name>": letters, digits,
        // '-' and '_' (IsNodeName). Empty: a random name of this router's own.
        std::string nodeName;
        // How long a reply token waits for its answer: a synchronous
        // request's (its sender's time-out, where the container knows it)
        // and an asynchronous one's.
        int32_t syncAnswerDeadlineMs = 30000;
        int32_t asyncAnswerDeadlineMs = 30000;
        // Reply tokens per channel, the requests that may wait at once:
        // eight for each send ID of the largest pool (a synchronous send ID
        // has one request out at a time, a plug-in's asynchronous one many).
        int32_t outstandingPerChannel = kOutstandingPerSendId * qv::kMaxSendIdCapacity;
        // Trace notes a decoded answer may carry; one with more is dropped
        // undecoded and counted (answers_over_note_limit). Answers need none,
        // and each note may hold 4 KiB: a remote sender must not make the
        // node hold its notes.
        int32_t answerNoteLimit = 0;
        // A synchronous exchange that ends without an answer (no responder,
        // an error reply) gets a status answer pushed in its place, counted
        // as status_answers. Off: its sender waits out its time-out.
        bool statusAnswersForSync = true;
        // Asynchronous requests that may wait for an answer at once, over
        // all the node's channels: beyond it SendMsg refuses one at once, so
        // a slow responder cannot make the node wait for (and later take)
        // answers without end. A channel's own table bounds it per channel;
        // this bounds the node as a whole, whatever its channel count.
        int32_t outstandingAsyncLimit = kDefaultOutstandingAsync;
        // Non-empty: messages are signed and answers checked with the keys
        // of this file (deployment_key_file.h); Start fails when it cannot
        // be read.
        std::string keyFile;
    };

    // Whether `name` may name a node: 1 to kMaxNodeName letters, digits,
    // '-' or '_', so that it is one subject token without wildcards.
    static bool IsNodeName(const std::string& name) noexcept;

    CNatsRouter(CNatsLibrary& library, CMessageFactory& factory, ILogService& log, SSettings settings);
    ~CNatsRouter();
    CNatsRouter(const CNatsRouter&) = delete;
    CNatsRouter& operator=(const CNatsRouter&) = delete;

    // Connects and subscribes to the inbox; false, with the reason in
    // `error`, when that fails or the node name is not one (SendMsg then
    // refuses everything).
    bool Start(std::string& error);
    // Stops taking requests and pushing answers, and waits for a push in
    // progress; later answers are dropped undecoded. The counts stay
    // readable, the client's dropped answers included. Idempotent.
    void Close() noexcept;

    // kAccepted: published, and the message handed to the router. kRefused:
    // the sender keeps its message, untouched; so after Close, at once.
    int32_t SendMsg(IEsbMessage* message, IMessageService* sender) noexcept override;

    SNatsRouterCounts Counts() const noexcept;
    // The URL of the server in use, or "" while disconnected.
    std::string ConnectedUrl() const { return m_connection.ConnectedUrl(); }
    // "qv.inbox.<node name>": every reply subject of this router starts so.
    const std::string& Inbox() const noexcept { return m_inboxName; }
    const SSettings& Settings() const noexcept { return m_settings; }

private:
    struct SChannel {
        IMessageService* service = nullptr;
        std::string replyPrefix;  // "<inbox>.<index>."; the token follows
        std::unique_ptr<CReplyTokens> tokens;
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
    // Hands the registration answer made here straight to the channel.
    int32_t AnswerRegistrationHere(const SChannel& channel, CMessage& request) noexcept;
    // Publishes the payload on `subject` with a fresh reply token of the
    // channel's; kAccepted, or the counter that says why not.
    int32_t PublishTracked(const SChannel& channel, const CMessage& request, const std::string& subject,
                           const std::string& payload) noexcept;
    // Counts a foreign answer by its reason; `where` names the exchange.
    void CountForeign(CReplyTokens::Fate fate, std::string_view where) noexcept;
    // A reply that ends its exchange without an answer (the server's
    // no-responder status, a responder's error reply): true, with the
    // exchange's send ID, when its token names an exchange still open;
    // otherwise counted as foreign.
    bool EndExchangeWithoutAnswer(const SChannel& channel, std::string_view token, std::string_view subject,
                                  CReplyTokens::Clock::time_point now, int32_t& sendId) noexcept;
    // For an exchange so ended: a synchronous sender gets a status answer
    // at once, when the settings ask for it.
    void PushStatusAnswer(const SChannel& channel, int32_t sendId, int32_t status) noexcept;

    // Whether the answer carries a right code, or no key is set; counts why not.
    bool IsAuthentic(natsMsg* answer) noexcept;

    static void OnAnswer(natsConnection* connection, natsSubscription* subscription, natsMsg* answer, void* closure);
    void HandleAnswer(natsMsg* answer) noexcept;
    // Reads the client's count of answers dropped for a slow consumer into
    // m_answersDropped; false when the client cannot say (closed).
    bool ReadDropped() const noexcept;
    // Takes a place under the node's asynchronous limit; false at the limit,
    // after ending the requests past their deadline did not free one.
    bool ReserveAsync(CReplyTokens::Clock::time_point now) noexcept;
    // Enters the answer path; false once closed.
    bool EnterAnswerPath() noexcept;
    void LeaveAnswerPath() noexcept;

    void OnDisconnected() noexcept override;
    void OnReconnected() noexcept override;
    void OnAsyncError(natsSubscription* subscription, natsStatus status, const char* detail) noexcept override;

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

    const std::string m_inboxName;                                 // "qv.inbox.<node name>"
    const std::string m_inbox;                                     // m_inboxName + "."; reply subjects append the index
    std::unique_ptr<const CMessageAuthenticator> m_authenticator;  // null: no key set
    CMutex m_answerPathLock;
    std::condition_variable m_answerPathIdle;
    bool m_closed QV_GUARDED_BY(m_answerPathLock) = false;
    int32_t m_answersInFlight QV_GUARDED_BY(m_answerPathLock) = 0;
    // Set by Close before anything else: SendMsg refuses from then on.
    std::atomic<bool> m_sendingClosed{false};
    // The client's dropped count, as last read: it cannot be read once the
    // subscription is closed, so Close reads it first.
    mutable std::atomic<int64_t> m_answersDropped{0};
    // Asynchronous requests waiting over all channels (their tables lower it).
    std::atomic<int64_t> m_outstandingAsync{0};
    // When the tables were last swept for the node's limit, in steady ticks.
    std::atomic<int64_t> m_lastAsyncSweep{0};

    // Last: its events use the members above.
    CNatsConnection m_connection;
    natsSubscription* m_subscription = nullptr;
};

}  // namespace container
