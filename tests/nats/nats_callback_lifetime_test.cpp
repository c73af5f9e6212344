// No client callback reaches a connection's owner once the connection is
// gone, even one the client makes after the closed event: a server that
// dies while a connection drains makes the client's drain thread report
// its failed flush, at times after the closed event. A program of its own:
// it owns the client library, so ending it waits for every callback the
// client had left to make before the test looks.
#include <gtest/gtest.h>

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "container/nats/nats_connection.h"
#include "container/nats/nats_library.h"
#include "container/nats/nats_server_process.h"
#include "tests/support/flow_channel.h"

namespace qvtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 60;
// The drain's own time limit: longer than a round, so only the server's
// death ends the flush it waits in.
constexpr int32_t kDrainTimeoutMs = kHangGuardMs;

// Counts the events that come after its connection was destroyed.
class CLateEvents final : public container::INatsEvents {
public:
    void OnDisconnected() noexcept override { Note(); }
    void OnReconnected() noexcept override { Note(); }
    void OnAsyncError(natsSubscription* /*subscription*/, natsStatus /*status*/,
                      const char* /*detail*/) noexcept override {
        Note();
    }
    void SetGone(bool gone) noexcept { m_gone = gone; }
    int64_t Late() const noexcept { return m_late.load(); }

private:
    void Note() noexcept {
        if (m_gone) ++m_late;
    }
    std::atomic<bool> m_gone{false};
    std::atomic<int64_t> m_late{0};
};

bool IsDraining(natsConnection* connection) {
    const natsConnStatus status = natsConnection_Status(connection);
    return status == NATS_CONN_STATUS_DRAINING_SUBS || status == NATS_CONN_STATUS_DRAINING_PUBS;
}

TEST(NatsCallbackLifetime, NoEventReachesTheOwnerAfterTheServerDiesDuringADrain) {
    if (container::CNatsServerProcess::Program().empty()) {
        GTEST_SKIP() << "no nats-server was found at configure time (Debian: nats-server; tools/setup.sh test)";
    }
    CLateEvents events;  // outlives the library, which makes the last callbacks
    {
        container::CNatsLibrary library;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            container::CNatsServerProcess server;
            std::string error;
            ASSERT_TRUE(server.Start({}, error)) << error;
            container::SNatsSettings settings;
            settings.urls = server.ClientUrl();
            events.SetGone(false);
            auto connection = std::make_unique<container::CNatsConnection>(library, settings, &events);
            ASSERT_TRUE(connection->Connect(error)) << error;
            // Frozen, the server never answers the drain's flush.
            server.Pause();
            std::thread drain([&connection] { connection->Drain(kDrainTimeoutMs); });
            const auto deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
            while (!IsDraining(connection->Handle()) && Clock::now() < deadline) {
                std::this_thread::yield();
            }
            EXPECT_TRUE(IsDraining(connection->Handle()));
            server.Kill();
            drain.join();
            connection.reset();
            events.SetGone(true);
        }
    }
    EXPECT_EQ(events.Late(), 0) << "events reached the owner after its connection was destroyed";
}

}  // namespace
}  // namespace qvtest
