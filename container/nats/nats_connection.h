// CNatsConnection: one connection to a NATS cluster, set up the way every
// qv part wants it: a server list, a connection name, time limits, and no
// buffering while disconnected (the client's reconnect buffer is one byte, so
// a publish during a reconnect fails at once instead of running later).
//
// "Send as soon as possible" is a setting: on, each publish is written at
// once (synchronous round trips need it; without it the client holds small
// publishes up to 1 ms); off, publishes are batched, about ten times the bulk
// throughput. Choose per connection.
//
// Connection events reach the INatsEvents given at construction, on the
// client's threads, until Close (or destruction) returns; it must live that
// long. The client may still call back for a connection after its closed
// event and after natsConnection_Destroy (an error its drain thread posts
// late), so what the callbacks use lives apart (SCallbackState) and is kept
// by the CNatsLibrary until the client's threads have ended; a late callback
// finds no owner there and does nothing. Publishing and subscribing may
// happen from any thread.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/mutex.h"
#include "container/nats/nats_library.h"
#include "container/nats/nats_security_settings.h"

namespace container {

struct SNatsSettings {
    std::string urls;         // "nats://host:port[,nats://host:port…]"
    std::string name = "qv";  // the connection name the server shows
    int32_t connectTimeoutMs = 2000;
    int32_t reconnectWaitMs = 100;  // between attempts on one server
    int32_t maxReconnects = -1;     // attempts before giving up; -1: never
    // A server silent for two pings in a row is left for the next one.
    int32_t pingIntervalMs = 120000;
    bool sendAsap = true;
    bool randomize = true;   // off: servers are tried in the order given
    SNatsSecurity security;  // credentials and TLS; secrets never shown
    // The prefix of the inboxes the client makes, "": the client's own.
    std::string inboxPrefix;
    // At start-up, how long Connect keeps trying while no server listens
    // yet (one started at the same moment as this process); 0: one try.
    int32_t startWaitMs = 0;
    // Told once, before Connect first waits, with a line that says so.
    std::function<void(const std::string& line)> onStartWait;
};

class INatsEvents {
public:
    virtual void OnDisconnected() noexcept = 0;
    virtual void OnReconnected() noexcept = 0;
    // An asynchronous error, such as NATS_SLOW_CONSUMER on a subscription or
    // NATS_NOT_PERMITTED for a publish or subscription the server refused;
    // `detail` says what the client knows of it (the server's text, the
    // subject), never empty.
    virtual void OnAsyncError(natsSubscription* subscription, natsStatus status, const char* detail) noexcept = 0;

protected:
    ~INatsEvents() = default;
};

// Whether the `count`-th event of a kind gets a log record: the first and
// every `every`-th, so a storm cannot flood the log.
inline bool IsRecordDue(int64_t count, int64_t every) noexcept {
    return count == 1 || (every > 0 && count % every == 0);
}

// The URLs of a comma-separated list, blanks trimmed, empty ones skipped.
std::vector<std::string> SplitNatsUrls(const std::string& urls);

class CNatsConnection {
public:
    CNatsConnection(CNatsLibrary& library, SNatsSettings settings, INatsEvents* events) noexcept;
    ~CNatsConnection();
    CNatsConnection(const CNatsConnection&) = delete;
    CNatsConnection& operator=(const CNatsConnection&) = delete;

    // Connects to the first server that answers; false, with the reason in
    // `error` (URLs masked, no secret), when the credentials or TLS files
    // cannot be used or no server accepts the connection within the time
    // limit. While no server listens at all, it tries again for up to the
    // settings' startWaitMs.
    bool Connect(std::string& error);
    // Lets the server stop sending, delivers what has arrived, flushes what
    // was published, then closes; blocks up to `timeoutMs` for all of it.
    // Never from a NATS callback.
    void Drain(int32_t timeoutMs);
    // Closes the connection, waits for its closed event and cuts the owner
    // off: no event reaches it after this returns, nor one in progress
    // still runs. Idempotent. The destructor does it too; owners call it
    // first when they have subscriptions to destroy.
    void Close();
    // Null before a successful Connect.
    natsConnection* Handle() const noexcept { return m_connection; }
    bool IsConnected() const noexcept;
    // The URL of the server in use, credentials masked, or "" while
    // disconnected.
    std::string ConnectedUrl() const;
    const SNatsSettings& Settings() const noexcept { return m_settings; }

private:
    // natsConnection_Connect, tried again while no server listens, within
    // startWaitMs; the last attempt's status.
    natsStatus ConnectWaiting(natsOptions* options);

    // The callbacks' closure. Its owner pointer is read and used under the
    // lock, so cutting it off waits for a callback in progress.
    struct SCallbackState {
        explicit SCallbackState(INatsEvents* owner) noexcept : events(owner) {}
        CMutex lock;
        std::condition_variable closedSignal;
        bool closed QV_GUARDED_BY(lock) = false;
        INatsEvents* events QV_GUARDED_BY(lock);  // null once cut off
    };

    static void Disconnected(natsConnection* connection, void* closure);
    static void Reconnected(natsConnection* connection, void* closure);
    static void AsyncError(natsConnection* connection, natsSubscription* subscription, natsStatus status,
                           void* closure);
    static void Closed(natsConnection* connection, void* closure);
    natsStatus Configure(natsOptions* options);
    // Waits for the closed event, up to the hang guard.
    void AwaitClosed(std::chrono::milliseconds limit);

    CNatsLibrary& m_library;
    SNatsSettings m_settings;
    // Shared with the library, which frees it after the client's last callback.
    const std::shared_ptr<SCallbackState> m_callbacks;
    natsConnection* m_connection = nullptr;
};

}  // namespace container
