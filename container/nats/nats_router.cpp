#include "container/nats/nats_router.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "container/message.h"
#include "container/nats/deployment_key_file.h"
#include "container/nats/wire_form.h"

namespace container {

namespace {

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

// Each sending thread encodes into its own buffer, kept between requests.
thread_local std::string t_payload;

bool IsDue(int64_t count, int64_t every) noexcept {
    return count == 1 || count % every == 0;
}

}  // namespace

CNatsRouter::CNatsRouter(CNatsLibrary& library, CMessageFactory& factory, ILogService& log, SSettings settings)
    : m_factory(factory),
      m_log(log),
      m_settings(std::move(settings)),
      m_maker(factory),
      m_connection(library, m_settings.connection, this) {}

CNatsRouter::~CNatsRouter() {
    Close();
    m_connection.Close();
    if (m_subscription != nullptr) {
        natsSubscription_Destroy(m_subscription);
    }
}

bool CNatsRouter::Start(std::string& error) {
    if (!m_settings.keyFile.empty() &&
        (m_authenticator = LoadDeploymentKeyFile(m_settings.keyFile, error)) == nullptr) {
        return false;
    }
    if (!m_connection.Connect(error)) {
        return false;
    }
    natsInbox* inbox = nullptr;
    natsStatus status = natsInbox_Create(&inbox);
    if (status == NATS_OK) {
        m_inbox = std::string(inbox) + ".";
        natsInbox_Destroy(inbox);
        const std::string everyChannel = m_inbox + "*";
        status =
            natsConnection_Subscribe(&m_subscription, m_connection.Handle(), everyChannel.c_str(), &OnAnswer, this);
    }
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

void CNatsRouter::Close() noexcept {
    CUniqueLock lock(m_answerPathLock);
    m_closed = true;
    m_answerPathIdle.wait(lock.Native(), [this]() QV_REQUIRES(m_answerPathLock) { return m_answersInFlight == 0; });
    lock.Unlock();
    if (m_subscription != nullptr) {
        natsSubscription_Unsubscribe(m_subscription);
    }
}

int32_t CNatsRouter::SendMsg(IEsbMessage* message, IMessageService* sender) noexcept {
    Count(Counter::requests);
    CMessage* request = CMessage::From(message);
    if (request == nullptr || sender == nullptr) {
        return Refuse(Counter::refusedOther, "not a container message, or no sender");
    }
    if (!m_connection.IsConnected()) {
        return Refuse(Counter::refusedDisconnected);
    }
    const SChannel* channel = ChannelOf(sender);
    if (channel == nullptr) {
        return Refuse(Counter::refusedOther, "too many channels");
    }
    const bool registration = CAnswerMaker::IsRegistrationRequest(request);
    const bool answerHere = registration && m_settings.registrationSubject.empty();
    bool encoded = false;
    if (answerHere) {
        IEsbMessage* answer = m_maker.RegistrationAnswer();
        const CMessage* own = CMessage::From(answer);
        encoded = own != nullptr && CWireForm::Encode(*own, t_payload);
        if (answer != nullptr) {
            answer->Release();
        }
    } else {
        encoded = CWireForm::Encode(*request, t_payload);
    }
    if (!encoded) {
        return Refuse(Counter::refusedOther, "out of memory while encoding");
    }
    if (static_cast<int64_t>(t_payload.size()) > natsConnection_GetMaxPayload(m_connection.Handle())) {
        return Refuse(Counter::refusedTooLarge, std::to_string(t_payload.size()) + " bytes");
    }
    const std::string& subject = registration ? m_settings.registrationSubject : m_settings.requestSubject;
    if (!Publish(*channel, answerHere ? nullptr : &subject, t_payload)) {
        // Most often the connection dropped since the check above.
        return Refuse(m_connection.IsConnected() ? Counter::refusedOther : Counter::refusedDisconnected);
    }
    if (answerHere) {
        Count(Counter::registrationsAnswered);
    }
    request->HandOver(MessageState::kHandedToRouter);
    Count(Counter::accepted);
    return kAccepted;
}

bool CNatsRouter::Publish(const SChannel& channel, const std::string* subject, const std::string& payload) noexcept {
    natsConnection* connection = m_connection.Handle();
    const int length = static_cast<int>(payload.size());
    if (m_authenticator != nullptr) {
        using Direction = CMessageAuthenticator::Direction;
        const char* to = subject == nullptr ? channel.replySubject.c_str() : subject->c_str();
        const char* reply = subject == nullptr ? nullptr : channel.replySubject.c_str();
        return m_authenticator->Publish(connection, subject == nullptr ? Direction::kAnswer : Direction::kRequest, to,
                                        reply, payload) == NATS_OK;
    }
    if (subject == nullptr) {
        // An answer made here goes straight to the channel's reply subject.
        return natsConnection_Publish(connection, channel.replySubject.c_str(), payload.data(), length) == NATS_OK;
    }
    return natsConnection_PublishRequest(connection, subject->c_str(), channel.replySubject.c_str(), payload.data(),
                                         length) == NATS_OK;
}

const CNatsRouter::SChannel* CNatsRouter::ChannelOf(IMessageService* sender) noexcept {
    size_t count = m_channelCount.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
        if (m_channels[i].service == sender) {
            return &m_channels[i];
        }
    }
    CMutexLock lock(m_channelsLock);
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
        m_channels[count] = {sender, m_inbox + std::to_string(count)};
    } catch (...) {
        return nullptr;
    }
    m_channelCount.store(count + 1, std::memory_order_release);
    return &m_channels[count];
}

void CNatsRouter::Count(Counter counter, const std::string& detail) noexcept {
    const auto index = static_cast<size_t>(counter);
    const int64_t count = ++m_counters[index];
    if (kCounterCodes[index] == kNatsNotLogged || !IsDue(count, kCounterLogEvery[index])) {
        return;
    }
    try {
        std::string text = kCounterTexts[index];
        if (!detail.empty()) {
            text += " (" + detail + ")";
        }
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

SNatsRouterCounts CNatsRouter::Counts() const noexcept {
    SNatsRouterCounts counts;
#define QV_NATS_COUNT_COPY(member, name, code, every, text) \
    counts.member = m_counters[static_cast<size_t>(Counter::member)].load();
    QV_NATS_ROUTER_COUNTERS(QV_NATS_COUNT_COPY)
#undef QV_NATS_COUNT_COPY
    int64_t dropped = 0;
    if (m_subscription != nullptr && natsSubscription_GetDropped(m_subscription, &dropped) == NATS_OK) {
        counts.answersDropped = dropped;
    }
    return counts;
}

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
        m_answerPathIdle.notify_all();
    }
}

void CNatsRouter::OnAnswer(natsConnection* /*connection*/, natsSubscription* /*subscription*/, natsMsg* answer,
                           void* closure) {
    auto* self = static_cast<CNatsRouter*>(closure);
    if (self->EnterAnswerPath()) {
        self->HandleAnswer(answer);
        self->LeaveAnswerPath();
    }
    natsMsg_Destroy(answer);
}

void CNatsRouter::HandleAnswer(natsMsg* answer) noexcept {
    if (natsMsg_IsNoResponders(answer)) {
        Count(Counter::noResponders, m_settings.requestSubject);
        return;
    }
    if (!IsAuthentic(answer)) {
        return;
    }
    // The channel index follows the inbox prefix.
    const std::string_view subject = natsMsg_GetSubject(answer);
    size_t index = kMaxChannels;
    if (subject.size() > m_inbox.size()) {
        const char* first = subject.data() + m_inbox.size();
        const char* last = subject.data() + subject.size();
        const auto [end, error] = std::from_chars(first, last, index);
        if (error != std::errc() || end != last) {
            index = kMaxChannels;
        }
    }
    if (index >= m_channelCount.load(std::memory_order_acquire)) {
        Count(Counter::unknownChannel, std::string(subject));
        return;
    }
    const CWireForm::SDecoded decoded =
        CWireForm::Decode(natsMsg_GetData(answer), static_cast<size_t>(natsMsg_GetDataLength(answer)), m_factory);
    if (decoded.message == nullptr) {
        Count(Counter::decodeFailures, WireErrorText(decoded.error));
        return;
    }
    // The channel owns the answer when it takes it, the router otherwise.
    if (m_channels[index].service->PushMsg(decoded.message, 0) == 0) {
        Count(Counter::answersPushed);
    } else {
        decoded.message->Release();
        Count(Counter::answersRefusedByChannel);
    }
}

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

void CNatsRouter::OnDisconnected() noexcept {
    Count(Counter::disconnects);
}

void CNatsRouter::OnReconnected() noexcept {
    Count(Counter::reconnects, m_connection.ConnectedUrl());
}

void CNatsRouter::OnAsyncError(natsSubscription* subscription, natsStatus status) noexcept {
    if (status == NATS_SLOW_CONSUMER && subscription == m_subscription) {
        Count(Counter::slowConsumer);
    }
}

}  // namespace container
