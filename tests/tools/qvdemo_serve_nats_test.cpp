// qvdemo --serve over the NATS router: readiness follows the router's
// connection to its server, a real nats-server started and stopped by the
// test, while health stays up and the channel carries on.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "container/message_factory.h"
#include "container/nats/nats_library.h"
#include "container/nats/nats_responder.h"
#include "container/nats/nats_server_process.h"
#include "tests/tools/served_demo.h"

namespace qvtest {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr auto kHangGuard = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr int32_t kDrainGuardMs = 20000;

// Waits until /readyz answers `status`; its last body.
Json AwaitReadiness(const CServedDemo& demo, int status) {
    const auto deadline = Clock::now() + kHangGuard;
    while (Clock::now() < deadline) {
        const HttpResult result = demo.Get("/readyz");
        if (result && result->status == status) {
            return Json::parse(result->body);
        }
        std::this_thread::sleep_for(kPoll);
    }
    return Json();
}

TEST(ServedDemoOverNats, ReadinessFollowsTheRoutersConnectionWhileHealthStaysUp) {
    if (container::CNatsServerProcess::Program().empty()) {
        GTEST_SKIP() << "no nats-server was found at configure time (Debian: nats-server; tools/setup.sh test)";
    }
    container::CNatsServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    container::CNatsLibrary library;
    container::CMessageFactory factory;
    container::CNatsResponder::SSettings settings;
    settings.connection.urls = server.ClientUrl();
    container::CNatsResponder responder(library, factory, settings);
    ASSERT_TRUE(responder.Start(error)) << error;

    CServedDemo demo({"--router", server.ClientUrl(), "--rate", "100", "--timeout", "500"});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();
    EXPECT_EQ(AwaitReadiness(demo, 200), (Json{{"ready", true}}));

    server.Stop();
    const Json down = AwaitReadiness(demo, 503);
    EXPECT_EQ(down.value("ready", true), false) << down.dump();
    EXPECT_NE(down.value("reason", "").find("router is not connected"), std::string::npos) << down.dump();
    const HttpResult health = demo.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    ASSERT_TRUE(server.Restart(error)) << error;
    EXPECT_EQ(AwaitReadiness(demo, 200), (Json{{"ready", true}}));

    // Requests sent during the outage may be lost; the ledger is clean anyway.
    const DemoRun run = demo.Stop();
    EXPECT_GE(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("0 messages alive"), std::string::npos) << run.out;
    responder.Drain(kDrainGuardMs);
    EXPECT_GT(responder.Served(), 0);
}

}  // namespace
}  // namespace qvtest
