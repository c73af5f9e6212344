/*
 * Runs both directions of a NATS router. A sender's thread goes through SendMsg into
 * PublishTracked, which takes and arms a reply token before it publishes. The answer comes back
 * through OnAnswer into HandleAnswer, which finds the channel from the reply subject, redeems the
 * token and pushes the message. The two sides meet in the channels' token tables, in a channel
 * array that only grows, and in atomic counters, so sending takes a lock here only to add a
 * channel. Start sets the key before it subscribes; Close stops senders first, then waits for
 * answers in progress, then unsubscribes.
 */
#include "container/nats/nats_router.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "container/message.h"
#include "container/nats/nats_error_reply.h"
#include "container/nats/request_digest.h"
#include "container/nats/secure_random.h"
#include "container/nats/deployment_key_file.h"
#include "container/nats/wire_form.h"
#include "container/routing_fields.h"

namespace container {

namespace {

// These three arrays and the Counter enum expand the same macro list, so a Counter value cast to
// an index picks the matching code, text and log interval. A new counter belongs in that list; an
// entry added to one array alone would shift the others against it.
constexpr int32_t kCounterCodes[] = {
#define QV_NATS_COUNTER_CODE(member, name, code, every, text) code,
    QV_NATS_ROUTER_COUNTERS(QV_NATS_COUNTER_CODE)
#undef QV_NATS_COUNTER_CODE
};
constexpr const char* kCounterTexts[] = {
#define QV_NATS_COUNTER_TEXT(member, name, code, every, text) text,
    QV_NATS_ROUTER_COUNTERS(QV_NATS_COUNTER_TEXT)
#undef QV_NATS_COUNTER_TEXT
};
constexpr int64_t kCounterLogEvery[] = {
#define QV_NATS_COUNTER_EVERY(member, name, code, every, text) every,
    QV_NATS_ROUTER_COUNTERS(QV_NATS_COUNTER_EVERY)
#undef QV_NATS_COUNTER_EVERY
};

// Each sending thread encodes into its own buffers, kept between requests.
thread_local std::string t_payload;
thread_local std::string t_replySubject;

// Random bytes in an unnamed node's name: unique, and unguessable too.
constexpr size_t kRandomNameBytes = 8;

// When random bytes cannot be had the name stays empty and the result ends in a bare dot. The
// constructor cannot report that, so Start finds it when it checks the name.
std::string InboxOf(const std::string& nodeName) {
    std::string name = nodeName;
    if (name.empty()) {
        uint8_t bytes[kRandomNameBytes] = {};
        if (FillSecureRandom(bytes, sizeof bytes)) {
            AppendHex(bytes, sizeof bytes, name);
        }
    }
    return std::string(CNatsRouter::kInboxRoot) + "." + name;
}

// Works on a copy, so m_settings.connection keeps the prefix it was configured with and only the
// connection sees the inbox.
SNatsSettings WithInboxPrefix(SNatsSettings settings, const std::string& inbox) {
    settings.inboxPrefix = inbox;
    return settings;
}

// The send ID the request carries, read from the container's message
// without counting as a use of it by the channel.
int32_t SendIdOf(const CMessage& request) noexcept {
    // Yields 0 both without a routing item and without a send ID in it. Zero is neither
    // synchronous nor asynchronous below: such a request skips the node's asynchronous limit,
    // waits by the asynchronous deadline and gets no status answer.
    const CItem* routing = request.FindItem(kRoutingItem);
    return routing != nullptr ? routing->FindInt(kRoutingSendId).value_or(0) : 0;
}

// Synchronous send IDs are positive, asynchronous ones negative (their
// asynchronous flag is the sign bit); the registration request has none.
bool IsSynchronous(int32_t sendId) noexcept {
    return sendId > 0;
}
bool IsAsynchronous(int32_t sendId) noexcept {
    return sendId < 0;
}

// At the node's asynchronous limit the tables are swept for requests past
// their deadline at most this often: a sweep reads every entry.
constexpr auto kAsyncSweepEvery = std::chrono::milliseconds(10);

}  // namespace

// Members are initialised in the order the class declares them: m_settings first, then the inbox
// names made from it, then the connection, which needs the finished inbox name. The initialisers
// read m_settings, not `settings`, which has been moved from by then. Nothing connects until
// Start.
CNatsRouter::CNatsRouter(CNatsLibrary& library, CMessageFactory& factory, ILogService& log, SSettings settings)
    : m_factory(factory),
      m_log(log),
      m_settings(std::move(settings)),
      m_maker(factory),
      m_inboxName(InboxOf(m_settings.nodeName)),
      m_inbox(m_inboxName + "."),
      m_connection(library, WithInboxPrefix(m_settings.connection, m_inboxName), this) {}

// Close only unsubscribes and leaves m_subscription set, so the handle is freed here, once the
// connection that it belongs to has been closed.
CNatsRouter::~CNatsRouter() {
    Close();
    m_connection.Close();
    if (m_subscription != nullptr) {
        natsSubscription_Destroy(m_subscription);
    }
}

// Compares against ASCII ranges rather than calling isalnum, so the result does not change with
// the locale. A dot is refused too: it would add a subject token, and the "*.*" subscription and
// the parsing in HandleAnswer would no longer line up.
bool CNatsRouter::IsNodeName(const std::string& name) noexcept {
    if (name.empty() || name.size() > kMaxNodeName) {
        return false;
    }
    for (const char c : name) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

bool CNatsRouter::Start(std::string& error) {
    // Cuts "qv.inbox" (8 characters) and its dot, so "qv.inbox.node-1" gives "node-1". Taking the
    // name from the inbox checks configured and random names alike.
    const std::string nodeName = m_inboxName.substr(std::string_view(kInboxRoot).size() + 1);
    if (!IsNodeName(nodeName)) {
        // With no name configured, the check can fail only because InboxOf got no random bytes;
        // otherwise the configured name is at fault.
        error = m_settings.nodeName.empty() ? std::string("no random bytes for the node's name")
                                            : "the node name \"" + m_settings.nodeName + "\" is not 1 to " +
                                                  std::to_string(kMaxNodeName) + " letters, digits, '-' or '_'";
        return false;
    }
    // Without a key file the load is skipped and m_authenticator stays null, which PublishTracked
    // and IsAuthentic read as "no codes". The key is in place before the subscription below, since
    // OnAnswer may run on a client thread as soon as that exists.
    if (!m_settings.keyFile.empty() &&
        (m_authenticator = LoadDeploymentKeyFile(m_settings.keyFile, error)) == nullptr) {
        return false;
    }
    if (!m_connection.Connect(error)) {
        return false;
    }
    // "<inbox>.<channel index>.<token>": the node subscribes only there.
    const std::string everyChannel = m_inbox + "*.*";
    // Each "*" matches exactly one subject token. For node "n1" the pattern is "qv.inbox.n1.*.*",
    // which takes "qv.inbox.n1.0.<token>" but nothing shorter or deeper. `this` becomes the
    // closure that OnAnswer casts back.
    natsStatus status =
        natsConnection_Subscribe(&m_subscription, m_connection.Handle(), everyChannel.c_str(), &OnAnswer, this);
    if (status == NATS_OK) {
        // Bytes are bounded by the message limit and the payload maximum.
        status = natsSubscription_SetPendingLimits(m_subscription, m_settings.pendingAnswerLimit, -1);
    }
    if (status == NATS_OK) {
        // The subscription reaches the server before the first request can
        // ask for an answer on it.
        status = natsConnection_Flush(m_connection.Handle());
    }
    if (status != NATS_OK) {
        error = std::string("cannot subscribe to the inbox: ") + natsStatus_GetText(status);
        return false;
    }
    return true;
}

// Senders are turned away through the atomic flag, without the answer lock. Setting m_closed under
// the lock then shuts out new answers, and the wait lets those already inside finish. Must not be
// called from within a channel's PushMsg for an arriving answer: that answer counts as in flight,
// so the wait would never end.
void CNatsRouter::Close() noexcept {
    m_sendingClosed.store(true);
    CUniqueLock lock(m_answerPathLock);
    m_closed = true;
    m_answerPathIdle.wait(lock.Native(), [this]() QV_REQUIRES(m_answerPathLock) { return m_answersInFlight == 0; });
    lock.Unlock();
    if (m_subscription != nullptr) {
        // The client forgets the count when the subscription closes.
        if (!ReadDropped()) {
            Count(Counter::droppedCountUnread, "at close");
        }
        natsSubscription_Unsubscribe(m_subscription);
    }
}

bool CNatsRouter::ReadDropped() const noexcept {
    int64_t dropped = 0;
    if (m_subscription == nullptr || natsSubscription_GetDropped(m_subscription, &dropped) != NATS_OK) {
        return false;
    }
    // Readers may race; the count only grows.
    int64_t known = m_answersDropped.load();
    // Raises the stored count and never lowers it. With 5 stored and 7 read, if another thread
    // stores 8 first, the exchange fails, `known` becomes 8 and the loop ends with 8 kept.
    while (dropped > known && !m_answersDropped.compare_exchange_weak(known, dropped)) {
    }
    return true;
}

// Adds first and looks at the previous value, so two threads cannot both take the last place: with
// a limit of 2, previous values 0 and 1 pass, while 2 is undone. A limit below 1 counts as 1. A
// caller that gets true must see the place given back, through the token table or by its own
// fetch_sub.
bool CNatsRouter::ReserveAsync(CReplyTokens::Clock::time_point now) noexcept {
    const int64_t limit = std::max(m_settings.outstandingAsyncLimit, 1);
    if (m_outstandingAsync.fetch_add(1) < limit) {
        return true;
    }
    m_outstandingAsync.fetch_sub(1);
    const int64_t ticks = now.time_since_epoch().count();
    int64_t last = m_lastAsyncSweep.load();
    const int64_t every = std::chrono::duration_cast<CReplyTokens::Clock::duration>(kAsyncSweepEvery).count();
    // The exchange lets one thread win each sweep. A thread that comes too early, or loses the
    // race, refuses its request at once instead of reading the tables as well.
    if (ticks - last < every || !m_lastAsyncSweep.compare_exchange_strong(last, ticks)) {
        return false;
    }
    int64_t expired = 0;
    const size_t channels = m_channelCount.load(std::memory_order_acquire);
    for (size_t i = 0; i < channels; ++i) {
        // Each table holds a pointer to m_outstandingAsync and lowers it for the asynchronous
        // requests it ends, which is what can make the second attempt below succeed. The total is
        // added to the counter directly, not through Count, so it writes no log record.
        expired += m_channels[i].tokens->SweepExpired(now);
    }
    m_counters[static_cast<size_t>(Counter::exchangesExpired)] += expired;
    // Other threads compete for the places just freed, so this attempt can fail even after a sweep
    // that ended some requests.
    if (m_outstandingAsync.fetch_add(1) < limit) {
        return true;
    }
    m_outstandingAsync.fetch_sub(1);
    return false;
}

// Checks run before anything changes the message, and HandOver comes last, so every refusal leaves
// it with the sender. Each call counts as a request, including those refused on the first check.
int32_t CNatsRouter::SendMsg(IEsbMessage* message, IMessageService* sender) noexcept {
    Count(Counter::requests);
    CMessage* request = CMessage::From(message);
    if (request == nullptr || sender == nullptr) {
        return Refuse(Counter::refusedOther, "not a container message, or no sender");
    }
    if (m_sendingClosed.load()) {
        return Refuse(Counter::refusedClosed);
    }
    if (!m_connection.IsConnected()) {
        return Refuse(Counter::refusedDisconnected);
    }
    const SChannel* channel = ChannelOf(sender);
    if (channel == nullptr) {
        return Refuse(Counter::refusedOther, "too many channels");
    }
    // Reached only while connected and with a channel entry, so a registration request is refused
    // during a disconnect even when it would be answered without the server.
    const bool registration = CAnswerMaker::IsRegistrationRequest(request);
    if (registration && m_settings.registrationSubject.empty()) {
        return AnswerRegistrationHere(*channel, *request);
    }
    if (!CWireForm::Encode(*request, t_payload)) {
        return Refuse(Counter::refusedOther, "more than the wire form carries, or out of memory while encoding");
    }
    // The limit is the one the connected server announced; a payload of exactly that size still
    // passes.
    if (static_cast<int64_t>(t_payload.size()) > natsConnection_GetMaxPayload(m_connection.Handle())) {
        return Refuse(Counter::refusedTooLarge, std::to_string(t_payload.size()) + " bytes");
    }
    const std::string& subject = registration ? m_settings.registrationSubject : m_settings.requestSubject;
    // PublishTracked has already counted its refusal, so its result is returned as it is and not
    // passed through Refuse again.
    if (const int32_t refused = PublishTracked(*channel, *request, subject, t_payload); refused != kAccepted) {
        return refused;
    }
    // The answer may already have been pushed on the client's thread by the time this runs.
    request->HandOver(MessageState::kHandedToRouter);
    Count(Counter::accepted);
    return kAccepted;
}

// The answer is made before the request is handed over, because a failure there must still be able
// to refuse. After HandOver the result is kAccepted even when the channel turns the answer down.
// The push runs on the sender's own thread, before SendMsg returns.
int32_t CNatsRouter::AnswerRegistrationHere(const SChannel& channel, CMessage& request) noexcept {
    IEsbMessage* answer = m_maker.RegistrationAnswer();
    if (answer == nullptr) {
        return Refuse(Counter::refusedOther, "no message for the registration answer");
    }
    request.HandOver(MessageState::kHandedToRouter);
    Count(Counter::accepted);
    Count(Counter::registrationsAnswered);
    // The channel owns the answer when it takes it, the router otherwise.
    if (channel.service->PushMsg(answer, 0) == qv::kPushTaken) {
        Count(Counter::answersPushed);
    } else {
        answer->Release();
        Count(Counter::answersRefusedByChannel);
    }
    return kAccepted;
}

// Takes resources in order: a place under the node's limit, a slot in the channel's table, then
// the armed token. Each failure gives back what was taken up to that point, and has been counted
// when this returns.
int32_t CNatsRouter::PublishTracked(const SChannel& channel, const CMessage& request, const std::string& subject,
                                    const std::string& payload) noexcept {
    const auto now = CReplyTokens::Clock::now();
    const int32_t sendId = SendIdOf(request);
    // Counted in before the slot is taken; the table counts it out when its
    // exchange ends, this function when it never starts.
    const bool asynchronous = IsAsynchronous(sendId);
    if (asynchronous && !ReserveAsync(now)) {
        return Refuse(Counter::refusedAsyncOutstanding, std::to_string(m_settings.outstandingAsyncLimit) + " per node");
    }
    CReplyTokens::STicket ticket;
    int64_t expired = 0;
    // Reserve also reports how many exchanges it found past their deadline; they are added to the
    // counter whether or not a slot was had.
    const bool reserved = channel.tokens->Reserve(now, ticket, expired);
    m_counters[static_cast<size_t>(Counter::exchangesExpired)] += expired;
    if (!reserved) {
        if (asynchronous) m_outstandingAsync.fetch_sub(1);
        return Refuse(Counter::refusedOutstanding, std::to_string(channel.tokens->Capacity()) + " per channel");
    }
    std::optional<SRequestDigest> digest;
    try {
        t_replySubject.assign(channel.replyPrefix);
        CReplyTokens::AppendToken(ticket, t_replySubject);
        // The digest covers the reply subject as well as the payload, so the same payload sent
        // twice under different tokens has two digests, and an answer to one does not fit the
        // other.
        digest = SRequestDigest::Of(t_replySubject, payload);
    } catch (const std::bad_alloc&) {
        digest.reset();
    }
    if (!digest) {
        channel.tokens->Cancel(ticket);
        // The table learns the send ID only from Arm, so up to here it cannot tell that this
        // exchange was asynchronous, and the place is given back by hand.
        if (asynchronous) m_outstandingAsync.fetch_sub(1);
        return Refuse(Counter::refusedOther, "no reply subject or digest");
    }
    // The deadline counts from `now`, read on entry, so the time spent on the digest is part of
    // it. A request without a send ID takes the asynchronous value.
    const int32_t deadlineMs =
        IsSynchronous(sendId) ? m_settings.syncAnswerDeadlineMs : m_settings.asyncAnswerDeadlineMs;
    // Armed before it is published: the answer may come before the call returns.
    channel.tokens->Arm(ticket, *digest, now + std::chrono::milliseconds(deadlineMs), sendId);
    // NATS_OK means that the client took the message, not that a responder received it. A request
    // lost after this ends by its deadline.
    const natsStatus status =
        m_authenticator != nullptr
            ? m_authenticator->Publish(m_connection.Handle(), CMessageAuthenticator::Direction::kRequest,
                                       subject.c_str(), t_replySubject.c_str(), payload)
            : natsConnection_PublishRequest(m_connection.Handle(), subject.c_str(), t_replySubject.c_str(),
                                            payload.data(), static_cast<int>(payload.size()));
    if (status != NATS_OK) {
        // Unlike the failures above, there is no fetch_sub here: since Arm the table has the send
        // ID and counts the exchange out itself. Lowering the count here too would let the node go
        // over its limit.
        channel.tokens->Cancel(ticket);
        // Most often the connection dropped since the check in SendMsg.
        return Refuse(m_connection.IsConnected() ? Counter::refusedOther : Counter::refusedDisconnected);
    }
    return kAccepted;
}

// Looks without the lock first, since a known sender is the usual case. The second look, under the
// lock, is needed because another thread may have added the same sender in between; without it one
// channel could get two entries and two token tables. The pointer stays good for the router's
// life: entries sit in a fixed array and are not removed.
const CNatsRouter::SChannel* CNatsRouter::ChannelOf(IMessageService* sender) noexcept {
    size_t count = m_channelCount.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
        if (m_channels[i].service == sender) {
            return &m_channels[i];
        }
    }
    CMutexLock lock(m_channelsLock);
    // Relaxed is enough: the count is stored only under this lock.
    count = m_channelCount.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) {
        if (m_channels[i].service == sender) {
            return &m_channels[i];
        }
    }
    if (count == kMaxChannels) {
        return nullptr;
    }
    try {
        const auto outstanding = static_cast<size_t>(std::max(m_settings.outstandingPerChannel, 1));
        // The entry's position becomes part of its reply subjects: the first sender on node "n1"
        // gets "qv.inbox.n1.0.", and HandleAnswer turns that 0 back into the array index. If an
        // allocation throws, the count has not moved, so readers never see the entry and the next
        // attempt uses the same place.
        m_channels[count] = {sender, m_inbox + std::to_string(count) + ".",
                             std::make_unique<CReplyTokens>(outstanding, &m_outstandingAsync)};
    } catch (...) {
        return nullptr;
    }
    // Pairs with the acquire loads in ChannelOf, ReserveAsync and HandleAnswer: whoever sees the
    // new count also sees the finished entry.
    m_channelCount.store(count + 1, std::memory_order_release);
    return &m_channels[count];
}

// The increment is atomic and its result is used for the log decision, so concurrent events each
// get a number of their own. The counter is raised before any text is built, so a failed
// allocation costs only the record.
void CNatsRouter::Count(Counter counter, const std::string& detail) noexcept {
    const auto index = static_cast<size_t>(counter);
    const int64_t count = ++m_counters[index];
    if (kCounterCodes[index] == kNatsNotLogged || !IsRecordDue(count, kCounterLogEvery[index])) {
        return;
    }
    try {
        std::string text = kCounterTexts[index];
        if (!detail.empty()) {
            text += " (" + detail + ")";
        }
        // With detail "70 bytes" on the fifth event, the record ends in " (70 bytes); 5 so far".
        text += "; " + std::to_string(count) + " so far";
        m_log.Log(kNatsLogWhere, kCounterCodes[index], text.c_str());
    } catch (...) {
        // A record lost for want of memory leaves the counter right.
    }
}

int32_t CNatsRouter::Refuse(Counter why, const std::string& detail) noexcept {
    Count(why, detail);
    return kRefused;
}

// Counters are read one after another while other threads raise them, so totals taken during
// traffic need not add up with each other. Once sending is closed the client is no longer asked
// for its dropped count, and the value last stored is returned.
SNatsRouterCounts CNatsRouter::Counts() const noexcept {
    SNatsRouterCounts counts;
#define QV_NATS_COUNT_COPY(member, name, code, every, text) \
    counts.member = m_counters[static_cast<size_t>(Counter::member)].load();
    QV_NATS_ROUTER_COUNTERS(QV_NATS_COUNT_COPY)
#undef QV_NATS_COUNT_COPY
    if (!m_sendingClosed.load()) {
        // Failing, the count as last read stands; Close counts its failure.
        ReadDropped();
    }
    counts.answersDropped = m_answersDropped.load();
    return counts;
}

// The check and the increment share one lock with Close. Either Close sees this answer counted and
// waits for it, or the answer sees m_closed and stays out.
bool CNatsRouter::EnterAnswerPath() noexcept {
    CMutexLock lock(m_answerPathLock);
    if (m_closed) {
        return false;
    }
    ++m_answersInFlight;
    return true;
}

void CNatsRouter::LeaveAnswerPath() noexcept {
    CMutexLock lock(m_answerPathLock);
    if (--m_answersInFlight == 0) {
        // Notified with the lock still held: Close cannot get past its wait, and its caller cannot
        // go on to destroy the condition variable, while notify_all runs.
        m_answerPathIdle.notify_all();
    }
}

// Static because the C client takes a plain function pointer. The message is destroyed here on
// every path, so HandleAnswer must not keep views into it. HandleAnswer is noexcept, so
// LeaveAnswerPath always follows it; a path that skipped it would leave Close waiting for ever.
void CNatsRouter::OnAnswer(natsConnection* /*connection*/, natsSubscription* /*subscription*/, natsMsg* answer,
                           void* closure) {
    auto* self = static_cast<CNatsRouter*>(closure);
    if (self->EnterAnswerPath()) {
        self->HandleAnswer(answer);
        self->LeaveAnswerPath();
    }
    natsMsg_Destroy(answer);
}

// The order of the steps matters: channel lookup, server status, authentication, error reply,
// decoding, and only then the token. Each step returns early, and nothing from a responder is
// interpreted before its code has been checked.
void CNatsRouter::HandleAnswer(natsMsg* answer) noexcept {
    // "<inbox><channel index>.<token>"
    const std::string_view subject = natsMsg_GetSubject(answer);
    // kMaxChannels stands for "no channel": the count never exceeds it, so the range check below
    // also catches every subject that failed to parse.
    size_t index = kMaxChannels;
    std::string_view token;
    if (subject.size() > m_inbox.size() && subject.compare(0, m_inbox.size(), m_inbox) == 0) {
        const char* first = subject.data() + m_inbox.size();
        const char* last = subject.data() + subject.size();
        // With m_inbox "qv.inbox.n1.", the subject "qv.inbox.n1.3.abc" gives index 3 and token
        // "abc". Parsing stops at the first non-digit, which must be the dot, so "3x.abc" is
        // rejected, as is a number with nothing after it.
        const auto [end, error] = std::from_chars(first, last, index);
        if (error != std::errc() || end == last || *end != '.') {
            index = kMaxChannels;
        } else {
            token = std::string_view(end + 1, static_cast<size_t>(last - end - 1));
        }
    }
    if (index >= m_channelCount.load(std::memory_order_acquire)) {
        Count(Counter::unknownChannel, std::string(subject));
        return;
    }
    const SChannel& channel = m_channels[index];
    const auto now = CReplyTokens::Clock::now();
    if (natsMsg_IsNoResponders(answer)) {
        int32_t sendId = 0;
        if (!EndExchangeWithoutAnswer(channel, token, subject, now, sendId)) {
            return;
        }
        // Building the text can throw, and this method is noexcept, so an escaping exception would
        // end the process. The event is then counted without detail.
        try {
            Count(Counter::noResponders, m_settings.requestSubject + ", channel " + std::to_string(index) +
                                             ", send ID " + std::to_string(sendId));
        } catch (const std::bad_alloc&) {
            Count(Counter::noResponders);
        }
        PushStatusAnswer(channel, sendId, kRouterStatusNoResponder);
        return;
    }
    // The server's own statuses above carry no code; every reply below must.
    if (!IsAuthentic(answer)) {
        return;
    }
    if (const char* error = CNatsErrorReply::ErrorOf(answer)) {
        // No answer will come: a synchronous sender hears so at once.
        int32_t sendId = 0;
        // The error is counted, and its sender told, only when the token was still open; otherwise
        // EndExchangeWithoutAnswer has already counted the reply as foreign.
        if (EndExchangeWithoutAnswer(channel, token, subject, now, sendId)) {
            Count(Counter::errorReplies, error);
            PushStatusAnswer(channel, sendId, kRouterStatusErrorReply);
        }
        return;
    }
    const char* digestText = nullptr;
    std::optional<SRequestDigest> digest;
    // Without the header, or when its text does not parse, `digest` stays empty and the token
    // table is handed a null pointer in its place.
    if (natsMsgHeader_Get(answer, kRequestDigestHeader, &digestText) == NATS_OK && digestText != nullptr) {
        digest = SRequestDigest::FromHex(digestText);
    }
    // Decoded before the token is redeemed, in one step with its check: an
    // answer that does not decode leaves its token waiting for a good one.
    const CWireForm::SDecoded decoded =
        CWireForm::Decode(natsMsg_GetData(answer), static_cast<size_t>(natsMsg_GetDataLength(answer)), m_factory,
                          static_cast<size_t>(std::max(m_settings.answerNoteLimit, 0)));
    if (decoded.message == nullptr) {
        // Check looks without ending the exchange. It is asked first so that an undecodable answer
        // that belongs to no waiting request is counted as foreign and not as a decode failure.
        const CReplyTokens::SChecked checked = channel.tokens->Check(token, digest ? &*digest : nullptr, now);
        if (checked.fate != CReplyTokens::Fate::kAnswers) {
            CountForeign(checked.fate, subject);
        } else if (decoded.error == WireError::kTooManyNotes) {
            Count(Counter::answersOverNoteLimit);
        } else {
            Count(Counter::decodeFailures, WireErrorText(decoded.error));
        }
        return;
    }
    // Redeeming spends the token, so when two responders answer one request the first answer is
    // pushed and the second is foreign. The token stays spent even if the channel refuses the
    // message below.
    const CReplyTokens::SChecked redeemed = channel.tokens->Redeem(token, digest ? &*digest : nullptr, now);
    if (redeemed.fate != CReplyTokens::Fate::kAnswers) {
        decoded.message->Release();
        CountForeign(redeemed.fate, subject);
        return;
    }
    // The channel owns the answer when it takes it, the router otherwise.
    if (channel.service->PushMsg(decoded.message, 0) == qv::kPushTaken) {
        Count(Counter::answersPushed);
    } else {
        decoded.message->Release();
        Count(Counter::answersRefusedByChannel);
    }
}

bool CNatsRouter::EndExchangeWithoutAnswer(const SChannel& channel, std::string_view token, std::string_view subject,
                                           CReplyTokens::Clock::time_point now, int32_t& sendId) noexcept {
    // Such a reply names no request digest; its token is enough.
    const CReplyTokens::SChecked checked = channel.tokens->Redeem(token, nullptr, now, false);
    if (checked.fate != CReplyTokens::Fate::kAnswers) {
        CountForeign(checked.fate, subject);
        return false;
    }
    sendId = checked.sendId;
    return true;
}

void CNatsRouter::PushStatusAnswer(const SChannel& channel, int32_t sendId, int32_t status) noexcept {
    // An asynchronous sender waits for nothing; its plug-in hears nothing.
    if (!m_settings.statusAnswersForSync || !IsSynchronous(sendId)) {
        return;
    }
    IEsbMessage* answer = m_maker.StatusAnswer(sendId, status);
    if (answer == nullptr) {
        return;  // no message to be had: the sender waits out its time-out
    }
    // The channel owns the answer when it takes it, the router otherwise.
    if (channel.service->PushMsg(answer, 0) == qv::kPushTaken) {
        Count(Counter::answersPushed);
        // A status answer that the channel takes raises both counters, so answersPushed includes
        // the status answers.
        Count(Counter::statusAnswers);
    } else {
        answer->Release();
        Count(Counter::answersRefusedByChannel);
    }
}

void CNatsRouter::CountForeign(CReplyTokens::Fate fate, std::string_view where) noexcept {
    try {
        // Copied before anything is counted, so a failed allocation leads to exactly one count,
        // under foreignUnknown whatever the fate was.
        const std::string subject(where);
        switch (fate) {
            case CReplyTokens::Fate::kAnswered:
                Count(Counter::foreignAnswered, subject);
                break;
            case CReplyTokens::Fate::kExpired:
                Count(Counter::foreignExpired, subject);
                break;
            case CReplyTokens::Fate::kOtherRequest:
                Count(Counter::foreignOtherRequest, subject);
                break;
            case CReplyTokens::Fate::kUnknown:
            // Callers come here only after ruling this value out; it is listed so that the switch
            // needs no default.
            case CReplyTokens::Fate::kAnswers:
                Count(Counter::foreignUnknown, subject);
                break;
        }
    } catch (const std::bad_alloc&) {
        Count(Counter::foreignUnknown);
    }
}

// Without a key every answer passes. With one, any verdict other than authentic or missing counts
// as a wrong code, and the caller drops the answer with its token left waiting.
bool CNatsRouter::IsAuthentic(natsMsg* answer) noexcept {
    if (m_authenticator == nullptr) {
        return true;
    }
    using Verdict = CMessageAuthenticator::Verdict;
    const Verdict verdict = m_authenticator->Check(CMessageAuthenticator::Direction::kAnswer, answer);
    if (verdict != Verdict::kAuthentic) {
        Count(verdict == Verdict::kMissing ? Counter::answersMacMissing : Counter::answersMacWrong,
              natsMsg_GetSubject(answer));
    }
    return verdict == Verdict::kAuthentic;
}

// Only counted: waiting tokens are left alone, so an exchange open across a disconnect ends by its
// answer or its deadline.
void CNatsRouter::OnDisconnected() noexcept {
    Count(Counter::disconnects);
}

void CNatsRouter::OnReconnected() noexcept {
    Count(Counter::reconnects, m_connection.ConnectedUrl());
}

void CNatsRouter::OnAsyncError(natsSubscription* subscription, natsStatus status, const char* detail) noexcept {
    try {
        // The client reports a slow consumer after dropping messages beyond the pending limit, so
        // the dropped count is refreshed here. A slow-consumer report for any other subscription
        // falls through to asyncErrors.
        if (status == NATS_SLOW_CONSUMER && subscription == m_subscription) {
            Count(Counter::slowConsumer);
            // After Close the count was taken already and cannot be read.
            if (!m_sendingClosed.load() && !ReadDropped()) {
                Count(Counter::droppedCountUnread, "at a slow-consumer report");
            }
        } else if (status == NATS_NOT_PERMITTED) {
            Count(Counter::permissionViolations, detail);
        } else {
            Count(Counter::asyncErrors, detail);
        }
    } catch (const std::bad_alloc&) {
        // Turning `detail` into a string may throw before Count is entered; the event is then
        // counted here without it.
        Count(status == NATS_NOT_PERMITTED ? Counter::permissionViolations : Counter::asyncErrors);
    }
}

}  // namespace container
