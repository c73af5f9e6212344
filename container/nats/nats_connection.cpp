/*
 * Opens, watches and closes one connection of the NATS C client. Connect fills the client's
 * options through Configure, adds the security settings and tries to connect in ConnectWaiting,
 * which can wait for a server to appear. The client reports back through static callbacks on its
 * own threads; these share an SCallbackState with the object, whose lock guards the events pointer
 * and the closed flag. Drain and Close wait for that flag, and Close then cuts the owner's events
 * off.
 */
#include "container/nats/nats_connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>
#include <utility>

#include "container/nats/nats_security.h"
#include "container/url_credentials.h"

namespace container {

namespace {

// The client treats 0 as "use the 8 MB default", so one byte is the least:
// no publish fits, and every publish while reconnecting fails at once.
constexpr int kNoReconnectBuffer = 1;
constexpr size_t kUrlBufferSize = 256;
// A hang guard: the closed event comes as soon as the client's callback
// thread has delivered what was queued before it.
constexpr auto kClosedEventWait = std::chrono::seconds(10);
// While waiting for a server at start-up, between two attempts.
constexpr auto kStartRetryInterval = std::chrono::milliseconds(200);
constexpr double kMsPerSecond = 1000.0;

// Differs from a plain substr in that text of nothing but blanks gives "", which SplitNatsUrls
// drops.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<std::string> SplitNatsUrls(const std::string& urls) {
    std::vector<std::string> list;
    size_t start = 0;
    // Each round takes the piece up to the next comma, or to the end. " a, ,b" gives "a" and "b",
    // and an empty text gives an empty list, which Configure refuses.
    while (start <= urls.size()) {
        const size_t comma = urls.find(',', start);
        const size_t end = comma == std::string::npos ? urls.size() : comma;
        std::string url = Trimmed(urls.substr(start, end - start));
        if (!url.empty()) {
            list.push_back(std::move(url));
        }
        start = end + 1;
    }
    return list;
}

CNatsConnection::CNatsConnection(CNatsLibrary& library, SNatsSettings settings, INatsEvents* events) noexcept
    : m_library(library), m_settings(std::move(settings)), m_callbacks(std::make_shared<SCallbackState>(events)) {}

CNatsConnection::~CNatsConnection() {
    // Comes before the destroy, so that the closed event has been awaited and the owner's events
    // are detached while the connection still exists.
    Close();
    if (m_connection != nullptr) {
        natsConnection_Destroy(m_connection);
    }
}

// May be called again: the closed flag stays set, so a second wait returns at once. An event
// handler must not call it, since the callbacks run handlers with the same lock held and the
// thread would block on itself.
void CNatsConnection::Close() {
    if (m_connection != nullptr) {
        natsConnection_Close(m_connection);
        AwaitClosed(kClosedEventWait);
    }
    // The callbacks hold this lock while they call the owner. Taking it here waits for a handler
    // that is still running, and afterwards none is called, so the owner may go away.
    CMutexLock lock(m_callbacks->lock);
    m_callbacks->events = nullptr;
}

natsStatus CNatsConnection::Configure(natsOptions* options) {
    const std::vector<std::string> urls = SplitNatsUrls(m_settings.urls);
    // Borrows the text of `urls`, which must stay unchanged until the servers are set.
    std::vector<const char*> servers;
    for (const std::string& url : urls) {
        servers.push_back(url.c_str());
    }
    natsStatus status = urls.empty()
                            ? NATS_INVALID_ARG
                            : natsOptions_SetServers(options, servers.data(), static_cast<int>(servers.size()));
    // The client's option is the negative one: with randomize off, the servers are tried in the
    // order the settings list them. From here on, the first failing call decides the status and
    // the rest are skipped.
    if (status == NATS_OK) status = natsOptions_SetNoRandomize(options, !m_settings.randomize);
    if (status == NATS_OK) status = natsOptions_SetName(options, m_settings.name.c_str());
    if (status == NATS_OK) status = natsOptions_SetTimeout(options, m_settings.connectTimeoutMs);
    if (status == NATS_OK) status = natsOptions_SetReconnectWait(options, m_settings.reconnectWaitMs);
    if (status == NATS_OK) status = natsOptions_SetMaxReconnect(options, m_settings.maxReconnects);
    if (status == NATS_OK) status = natsOptions_SetPingInterval(options, m_settings.pingIntervalMs);
    if (status == NATS_OK) status = natsOptions_SetReconnectBufSize(options, kNoReconnectBuffer);
    if (status == NATS_OK) status = natsOptions_SetSendAsap(options, m_settings.sendAsap);
    // Without a prefix the option stays untouched and the client uses its own default.
    if (status == NATS_OK && !m_settings.inboxPrefix.empty()) {
        status = natsOptions_SetCustomInboxPrefix(options, m_settings.inboxPrefix.c_str());
    }
    // The client gets a raw pointer, which does not keep the state alive. Connect therefore hands
    // the shared pointer to the library before it connects.
    SCallbackState* callbacks = m_callbacks.get();
    if (status == NATS_OK) status = natsOptions_SetDisconnectedCB(options, &Disconnected, callbacks);
    if (status == NATS_OK) status = natsOptions_SetReconnectedCB(options, &Reconnected, callbacks);
    if (status == NATS_OK) status = natsOptions_SetErrorHandler(options, &AsyncError, callbacks);
    if (status == NATS_OK) status = natsOptions_SetClosedCB(options, &Closed, callbacks);
    return status;
}

bool CNatsConnection::Connect(std::string& error) {
    natsOptions* options = nullptr;
    natsStatus status = natsOptions_Create(&options);
    if (status == NATS_OK) status = Configure(options);
    const std::vector<std::string> urls = SplitNatsUrls(m_settings.urls);
    std::string securityError;
    // Separate from the status checks because it brings its own error text, so this path has to
    // destroy the options itself.
    if (status == NATS_OK && !ApplyNatsSecurity(options, m_settings.security, urls, securityError)) {
        natsOptions_Destroy(options);
        error = "cannot connect to " + MaskUrlCredentials(m_settings.urls) + ": " + securityError;
        return false;
    }
    if (status == NATS_OK) {
        try {
            // Must come before connecting, as a callback can run as soon as a connection exists.
            // Running out of memory here becomes a status, and no attempt is made.
            m_library.KeepUntilClosed(m_callbacks);
        } catch (const std::bad_alloc&) {
            status = NATS_NO_MEMORY;
        }
    }
    if (status == NATS_OK) status = ConnectWaiting(options);
    // The connection works with its own copy of the options, so these can go whether or not it was
    // made.
    natsOptions_Destroy(options);
    if (status != NATS_OK) {
        // The URLs can carry a user name and password, so they are masked before they reach the
        // text.
        error = "cannot connect to " + MaskUrlCredentials(m_settings.urls) + ": " + NatsErrorText(status) +
                NatsConnectHint(status, m_settings.security, urls);
        // Null tells Close, Drain, IsConnected and ConnectedUrl that there is nothing to work on.
        m_connection = nullptr;
        return false;
    }
    return true;
}

natsStatus CNatsConnection::ConnectWaiting(natsOptions* options) {
    using Clock = std::chrono::steady_clock;
    // A wait of 0 or less puts the deadline at the present, which leaves exactly one attempt.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(m_settings.startWaitMs, 0));
    bool told = false;
    for (;;) {
        // Any other outcome, such as success or a refused login, returns at once, since waiting
        // for a server would not change it. The clock is read after the attempt, so one that ends
        // past the deadline is the last.
        const natsStatus status = natsConnection_Connect(&m_connection, options);
        // NATS_NO_SERVER: nothing listens at any of the URLs (yet).
        if (status != NATS_NO_SERVER || Clock::now() >= deadline) {
            return status;
        }
        // The caller hears of the wait once, after the first failed attempt; a startWaitMs of 1500
        // is told as "1.5 s".
        if (!told && m_settings.onStartWait) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", m_settings.startWaitMs / kMsPerSecond);
            m_settings.onStartWait("no NATS server at " + MaskUrlCredentials(m_settings.urls) + " yet; waiting up to " +
                                   seconds + " s for one");
            told = true;
        }
        // The last sleep is cut at the deadline, so one more attempt is made there. With 500 ms
        // and attempts that fail immediately, they start at about 0, 200, 400 and 500 ms.
        std::this_thread::sleep_until(std::min(Clock::now() + kStartRetryInterval, deadline));
    }
}

// A drain ends with the client closing the connection, so the closed event marks its end. With
// 5000 ms the wait lasts at most 15 s. The owner's events stay attached until Close.
void CNatsConnection::Drain(int32_t timeoutMs) {
    if (m_connection != nullptr && natsConnection_DrainTimeout(m_connection, timeoutMs) == NATS_OK) {
        AwaitClosed(std::chrono::milliseconds(timeoutMs) + kClosedEventWait);
    }
}

void CNatsConnection::AwaitClosed(std::chrono::milliseconds limit) {
    SCallbackState& callbacks = *m_callbacks;
    CUniqueLock lock(callbacks.lock);
    // The flag is checked under the lock before sleeping, so an event that came earlier is not
    // missed and a spurious wake-up does not end the wait. After the time limit this simply
    // returns, and the callers go on.
    callbacks.closedSignal.wait_for(lock.Native(), limit,
                                    [&callbacks]() QV_REQUIRES(callbacks.lock) { return callbacks.closed; });
}

bool CNatsConnection::IsConnected() const noexcept {
    // Also false while the client is reconnecting, so false does not mean that the connection is
    // closed.
    return m_connection != nullptr && natsConnection_Status(m_connection) == NATS_CONN_STATUS_CONNECTED;
}

std::string CNatsConnection::ConnectedUrl() const {
    char url[kUrlBufferSize] = {};
    // Empty when there is no connection, when none is established at the moment, or when the URL
    // does not fit the buffer.
    if (m_connection == nullptr || natsConnection_GetConnectedUrl(m_connection, url, sizeof url) != NATS_OK) {
        return "";
    }
    return MaskUrlCredentials(url);
}

void CNatsConnection::Disconnected(natsConnection* /*connection*/, void* closure) {
    auto* callbacks = static_cast<SCallbackState*>(closure);
    // Held during the handler call, so that Close cannot detach the owner halfway through it.
    // Reconnected and AsyncError do the same.
    CMutexLock lock(callbacks->lock);
    if (callbacks->events != nullptr) callbacks->events->OnDisconnected();
}

void CNatsConnection::Reconnected(natsConnection* /*connection*/, void* closure) {
    auto* callbacks = static_cast<SCallbackState*>(closure);
    CMutexLock lock(callbacks->lock);
    if (callbacks->events != nullptr) callbacks->events->OnReconnected();
}

void CNatsConnection::AsyncError(natsConnection* /*connection*/, natsSubscription* subscription, natsStatus status,
                                 void* closure) {
    auto* callbacks = static_cast<SCallbackState*>(closure);
    CMutexLock lock(callbacks->lock);
    // Cut off, the owner may have destroyed the subscription this names.
    INatsEvents* events = callbacks->events;
    if (events == nullptr) {
        return;
    }
    // Building the text allocates, and an exception must not escape into the client's C code.
    try {
        // Not the connection's last error text: the client's reader thread
        // rewrites that buffer while this callback runs on another thread.
        std::string detail = natsStatus_GetText(status);
        // A subscription closed since the report was queued has no subject.
        const char* subject = subscription != nullptr ? natsSubscription_GetSubject(subscription) : nullptr;
        if (subject != nullptr) {
            detail += std::string(" on subject ") + subject;
        }
        events->OnAsyncError(subscription, status, detail.c_str());
    } catch (const std::bad_alloc&) {
        // The status text alone still says what happened.
        events->OnAsyncError(subscription, status, natsStatus_GetText(status));
    }
}

void CNatsConnection::Closed(natsConnection* /*connection*/, void* closure) {
    auto* callbacks = static_cast<SCallbackState*>(closure);
    CMutexLock lock(callbacks->lock);
    // Set once and not cleared, for AwaitClosed. The owner gets no event for it. As the lock is
    // held while notifying, the waiter goes on only after this callback has let go of it.
    callbacks->closed = true;
    callbacks->closedSignal.notify_all();
}

}  // namespace container
