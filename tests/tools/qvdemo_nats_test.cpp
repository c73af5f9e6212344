// qvdemo's whole default workload over NATS under the repository's
// least-privilege server configuration: the node may publish only requests
// and read only its own inbox, the responders may answer only the requests
// they got, and everything runs clean.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/message_factory.h"
#include "container/nats/nats_library.h"
#include "container/nats/nats_responder.h"
#include "container/nats/nats_server_process.h"
#include "tests/nats/least_privilege_config.h"
#include "tests/tools/demo_process.h"

namespace qvtest {
namespace {

constexpr int kResponders = 2;
// A hang guard: draining takes as long as the last answers' publishing.
constexpr int32_t kDrainGuardMs = 20000;

// The JSON without its blanks, so that a test may look for a whole object.
std::string WithoutBlanks(const std::string& json) {
    std::string compact;
    for (const char c : json) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            compact += c;
        }
    }
    return compact;
}

constexpr int32_t kDemoSyncTimeoutMs = 20000;

TEST(QvdemoOverNats, WholeWorkloadRunsCleanUnderLeastPrivilege) {
    if (container::CNatsServerProcess::Program().empty()) {
        GTEST_SKIP() << "no nats-server was found at configure time (Debian: nats-server; tools/setup.sh test)";
    }
    const SPasswords passwords;
    container::CNatsServerProcess server;
    server.SetConfigText(LeastPrivilegeConfig(passwords));
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    container::CNatsLibrary library;
    container::CMessageFactory factory;
    std::vector<std::unique_ptr<container::CNatsResponder>> responders;
    for (int i = 0; i < kResponders; ++i) {
        container::CNatsResponder::SSettings settings;
        settings.connection.urls = UrlAs(server.ClientUrl(), "responder", passwords.responder);
        responders.push_back(std::make_unique<container::CNatsResponder>(library, factory, settings));
        ASSERT_TRUE(responders.back()->Start(error)) << error;
    }

    // The synchronous time-out is the hang guard: a slow build (a sanitizer's)
    // must not turn slow answers into time-outs.
    const DemoRun run = RunDemo({"--router", UrlAs(server.ClientUrl(), "node-a", passwords.nodeA), "--node", "node-a",
                                 "--timeout", std::to_string(kDemoSyncTimeoutMs), "--json", "--utf8"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string summary = WithoutBlanks(run.out);
    for (const char* clean :
         {"\"async\":{\"sent\":100000,\"accepted\":100000,\"refused\":0,\"answered\":100000,\"lost\":0}",
          "\"sync\":{\"sent\":40000,\"answered\":40000,\"refused\":0,\"timed_out\":0,\"late_answers\":0}",
          "\"log_records\":{}", "\"refused_outstanding\":0", "\"foreign_unknown\":0", "\"foreign_answered\":0",
          "\"foreign_expired\":0", "\"foreign_other_request\":0", "\"permission_violations\":0", "\"async_errors\":0",
          "\"no_responders\":0", "\"answers_dropped\":0", "\"messages_alive\":0"}) {
        EXPECT_NE(summary.find(clean), std::string::npos) << clean;
    }
    int64_t served = 0;
    for (const auto& responder : responders) {
        responder->Drain(kDrainGuardMs);
        served += responder->Served();
        EXPECT_EQ(responder->ReplyFailures(), 0);
        EXPECT_EQ(responder->PermissionViolations(), 0);
        EXPECT_EQ(responder->AsyncErrors(), 0);
    }
    EXPECT_EQ(served, 140000);
}

}  // namespace
}  // namespace qvtest
