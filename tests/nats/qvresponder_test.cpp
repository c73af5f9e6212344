// qvresponder as a user runs it: bad values refused before anything starts,
// requests its client dropped under load counted in the summary and in the
// exit code, and URL schemes in any letter case, qvdemo's included.
#include <gtest/gtest.h>
#include <signal.h>

#include <nats/nats.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "container/nats/nats_connection.h"
#include "container/nats/nats_library.h"
#include "container/nats/nats_server_process.h"
#include "tests/support/flow_channel.h"
#include "tests/tools/demo_process.h"

namespace qvtest {
namespace {

using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitRequestsDropped = 3;

// The number after `label` in the summary, or -1.
int64_t CountIn(const std::string& summary, const std::string& label) {
    std::smatch match;
    // The label becomes part of the pattern, so it must hold no regex characters. The first match
    // wins: for "dropped", the text "served 40, dropped 3" gives 3.
    if (!std::regex_search(summary, match, std::regex(label + " ([0-9]+)"))) {
        return -1;
    }
    return std::stoll(match[1].str());
}

// The name ends up in a test name, so it must be unique and made of letters and digits. The option
// under test comes first in the arguments, because the test looks for that word in the error text.
struct BadValue {
    const char* name;
    Args arguments;
};

class ResponderUsage : public ::testing::TestWithParam<BadValue> {};

TEST_P(ResponderUsage, BadValueExitsTwoNamingTheOption) {
    ChildProcess child = StartChild(QV_RESPONDER_PROGRAM, GetParam().arguments);
    const DemoRun run = FinishChild(child);
    EXPECT_EQ(run.exitCode, kExitUsage) << run.out << run.err;
    EXPECT_NE(run.err.find(GetParam().arguments.front()), std::string::npos) << run.err;
}

// The lambda puts each case's name at the end of the test name, as in
// Tools/ResponderUsage.BadValueExitsTwoNamingTheOption/NegativeSeed.
INSTANTIATE_TEST_SUITE_P(Tools, ResponderUsage,
                         ::testing::Values(BadValue{"NegativeSeed", {"--seed", "-1"}},
                                           BadValue{"SeedNotANumber", {"--seed", "x"}},
                                           BadValue{"NegativeWork", {"--work-ms", "-1"}},
                                           BadValue{"FailOverOne", {"--fail", "1.5"}},
                                           BadValue{"NoPendingMessages", {"--pending-messages", "0"}},
                                           BadValue{"NoPendingBytes", {"--pending-bytes", "0"}}),
                         [](const ::testing::TestParamInfo<BadValue>& info) { return info.param.name; });

// GoogleTest builds a new fixture for each test, so the tests share no server and no counts. A
// skip or a failed start in SetUp keeps the test body from running.
class ResponderProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (container::CNatsServerProcess::Program().empty()) {
            GTEST_SKIP() << "no nats-server was found at configure time (Debian: nats-server; tools/setup.sh test)";
        }
        std::string error;
        ASSERT_TRUE(server.Start({}, error)) << error;
    }
    std::string UpperCaseUrl() const {
        const std::string url = server.ClientUrl();
        return "NATS" + url.substr(url.find("://"));
    }

    container::CNatsServerProcess server;
};

TEST_F(ResponderProcess, RequestsDroppedUnderLoadAreCountedAndSetTheExitCode) {
    // Room for four pending messages and 2 ms of work for each request make the queue overflow:
    // 200 requests add up to 400 ms of work, and they are published in one burst.
    ChildProcess responder =
        StartChild(QV_RESPONDER_PROGRAM, {"--server", server.ClientUrl(), "--pending-messages", "4", "--work-ms", "2"});
    // Core NATS keeps no messages for later subscribers, so a request published before the
    // responder listens would vanish without being counted as dropped.
    ASSERT_TRUE(AwaitText(responder, "serving")) << FinishChild(responder).err;
    constexpr int kRequests = 200;
    {
        // Static, so that it is built once and outlives the publisher that refers to it.
        static container::CNatsLibrary library;
        container::SNatsSettings settings;
        settings.urls = server.ClientUrl();
        container::CNatsConnection publisher(library, settings, nullptr);
        std::string error;
        ASSERT_TRUE(publisher.Connect(error)) << error;
        for (int i = 0; i < kRequests; ++i) {
            // Nothing subscribes to the reply subject; the test judges by the responder's own
            // counts, not by answers. The request subject has to be the one the responder uses
            // when no argument names another.
            ASSERT_EQ(natsConnection_PublishRequestString(publisher.Handle(), "qv.requests", "flood.reply", "x"),
                      NATS_OK);
        }
        // Flush waits for the server's reply to a ping, so the server has read all 200 requests
        // before the block ends and the publisher goes away.
        ASSERT_EQ(natsConnection_Flush(publisher.Handle()), NATS_OK);
    }
    // The first slow-consumer report goes to standard error as it happens.
    ASSERT_TRUE(AwaitText(responder, "slow consumer", true)) << FinishChild(responder).out;
    // Sent after the slow-consumer report was seen, so at least one drop has happened before the
    // responder is told to stop and print its summary.
    kill(responder.pid, SIGTERM);
    const DemoRun run = FinishChild(responder);
    EXPECT_EQ(run.exitCode, kExitRequestsDropped) << run.out << run.err;
    const int64_t dropped = CountIn(run.out, "dropped");
    const int64_t undecodable = CountIn(run.out, "undecodable");
    EXPECT_GE(dropped, 1) << run.out;
    // A request may be dropped or found undecodable but not both; a sum above 200 would mean that
    // some request was counted twice.
    EXPECT_LE(dropped + undecodable, kRequests) << run.out;
    EXPECT_NE(run.err.find("requests were dropped unanswered"), std::string::npos) << run.err;
}

TEST_F(ResponderProcess, UpperCaseSchemesReachTheServerFromBothTools) {
    ChildProcess responder = StartChild(QV_RESPONDER_PROGRAM, {"--server", UpperCaseUrl()});
    ASSERT_TRUE(AwaitText(responder, "serving")) << FinishChild(responder).err;
    // 20 asynchronous and 20 synchronous requests make the 40 that the responder's summary must
    // show below. The long timeout keeps a slow machine from turning an answer into a loss.
    const DemoRun demo = RunDemo({"--router", UpperCaseUrl(), "--async", "20", "--sync", "20", "--plugins", "1",
                                  "--timeout", std::to_string(kHangGuardMs)});
    kill(responder.pid, SIGTERM);
    const DemoRun served = FinishChild(responder);
    EXPECT_EQ(demo.exitCode, kExitOk) << demo.out << demo.err;
    EXPECT_NE(demo.out.find("20 answered, 0 lost"), std::string::npos) << demo.out;
    EXPECT_EQ(served.exitCode, kExitOk) << served.err;
    EXPECT_NE(served.out.find("served 40,"), std::string::npos) << served.out;
    // This also fails when the summary has no such count, since CountIn then gives -1.
    EXPECT_EQ(CountIn(served.out, "dropped"), 0) << served.out;
}

}  // namespace
}  // namespace qvtest
