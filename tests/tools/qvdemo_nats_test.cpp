// qvdemo's whole default workload over NATS under the repository's
// least-privilege server configuration: the node may publish only requests
// and read only its own inbox, the responders may answer only the requests
// they got, and everything runs clean. Against a responder that plays
// foul, the summary still counts each send's own answer once and shows
// everything else apart.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/answer_maker.h"
#include "container/message.h"
#include "container/message_factory.h"
#include "container/nats/nats_library.h"
#include "container/nats/nats_responder.h"
#include "container/nats/nats_server_process.h"
#include "container/nats/request_digest.h"
#include "container/nats/wire_form.h"
#include "container/routing_fields.h"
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
          "\"sync\":{\"sent\":40000,\"answered\":40000,\"refused\":0,\"timed_out\":0,\"no_responder\":0,\"late_"
          "answers\":0}",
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

// A responder written with the NATS client that answers every asynchronous
// request three times over, each with the request's digest: junk first, then
// its answer twice. Every synchronous request it answers for a plug-in
// instead, with the last asynchronous request's answer (a duplicate for that
// send) or, every other time, with that plug-in's send ID alone (an answer
// for no send); their senders time out.
class CFoulResponder {
public:
    explicit CFoulResponder(const std::string& url) {
        natsOptions* options = nullptr;
        EXPECT_EQ(natsOptions_Create(&options), NATS_OK);
        natsOptions_SetURL(options, url.c_str());
        EXPECT_EQ(natsConnection_Connect(&m_connection, options), NATS_OK);
        natsOptions_Destroy(options);
        EXPECT_EQ(natsConnection_Subscribe(&m_subscription, m_connection, "qv.requests", &OnRequest, this), NATS_OK);
        EXPECT_EQ(natsConnection_Flush(m_connection), NATS_OK);
    }
    ~CFoulResponder() {
        natsSubscription_Unsubscribe(m_subscription);
        natsConnection_Close(m_connection);
        natsSubscription_Destroy(m_subscription);
        natsConnection_Destroy(m_connection);
    }
    CFoulResponder(const CFoulResponder&) = delete;
    CFoulResponder& operator=(const CFoulResponder&) = delete;

    int64_t DuplicatesSent() const noexcept { return m_duplicates.load(); }
    int64_t ForeignSent() const noexcept { return m_foreign.load(); }
    std::string Problems() const { return m_factory.Ledger().Problems(); }

private:
    static void OnRequest(natsConnection*, natsSubscription*, natsMsg* request, void* closure) {
        static_cast<CFoulResponder*>(closure)->Answer(request);
        natsMsg_Destroy(request);
    }
    void Answer(natsMsg* request) {
        const std::string payload(natsMsg_GetData(request), static_cast<size_t>(natsMsg_GetDataLength(request)));
        const char* reply = natsMsg_GetReply(request);
        IEsbMessage* decoded = container::CWireForm::Decode(payload.data(), payload.size(), m_factory).message;
        const std::optional<container::SRequestDigest> digest =
            container::SRequestDigest::Of(reply != nullptr ? reply : "", payload);
        if (decoded == nullptr || reply == nullptr || !digest) {
            ADD_FAILURE() << "a request the responder cannot read";
            if (decoded != nullptr) {
                decoded->Release();
            }
            return;
        }
        const int32_t sendId = container::ReadSendId(decoded);
        if (sendId < 0) {
            m_lastAsyncAnswer = Encoded(m_maker.AnswerTo(decoded));
            m_lastAsyncSendId = sendId;
            Publish(reply, "junk", digest->Hex());
            Publish(reply, m_lastAsyncAnswer, digest->Hex());
            Publish(reply, m_lastAsyncAnswer, digest->Hex());
        } else if (m_lastAsyncSendId == 0) {
            Publish(reply, Encoded(m_maker.AnswerTo(decoded)), digest->Hex());
        } else if (++m_syncSeen % 2 == 1) {
            Publish(reply, m_lastAsyncAnswer, digest->Hex());
            ++m_duplicates;
        } else {
            Publish(reply, Encoded(m_maker.AnswerWithSendId(m_lastAsyncSendId)), digest->Hex());
            ++m_foreign;
        }
        decoded->Release();
    }
    static std::string Encoded(IEsbMessage* answer) {
        std::string bytes;
        EXPECT_TRUE(answer != nullptr && container::CWireForm::Encode(*container::CMessage::From(answer), bytes));
        if (answer != nullptr) {
            answer->Release();
        }
        return bytes;
    }
    void Publish(const char* subject, const std::string& data, const std::string& digest) {
        natsMsg* message = nullptr;
        ASSERT_EQ(natsMsg_Create(&message, subject, nullptr, data.data(), static_cast<int>(data.size())), NATS_OK);
        natsMsgHeader_Set(message, container::kRequestDigestHeader, digest.c_str());
        EXPECT_EQ(natsConnection_PublishMsg(m_connection, message), NATS_OK);
        natsMsg_Destroy(message);
    }

    container::CMessageFactory m_factory;
    container::CAnswerMaker m_maker{m_factory};
    natsConnection* m_connection = nullptr;
    natsSubscription* m_subscription = nullptr;
    // The client calls back on one thread at a time.
    std::string m_lastAsyncAnswer;
    int32_t m_lastAsyncSendId = 0;
    int64_t m_syncSeen = 0;
    std::atomic<int64_t> m_duplicates{0};
    std::atomic<int64_t> m_foreign{0};
};

TEST(QvdemoOverNats, DuplicateJunkAndForeignAnswersAreShownApartAndLoseNothing) {
    if (container::CNatsServerProcess::Program().empty()) {
        GTEST_SKIP() << "no nats-server was found at configure time (Debian: nats-server; tools/setup.sh test)";
    }
    container::CNatsServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    constexpr int kAsync = 2000;
    constexpr int kSync = 4;
    // Long enough for a loaded machine to push the foul answers in time;
    // each synchronous sender waits it out.
    constexpr int kSyncTimeoutMs = 1500;
    CFoulResponder responder(server.ClientUrl());

    // One sender: each synchronous request follows an asynchronous one.
    const DemoRun run = RunDemo({"--router", server.ClientUrl(), "--node", "node-a", "--async", std::to_string(kAsync),
                                 "--sync", std::to_string(kSync), "--senders", "1", "--timeout",
                                 std::to_string(kSyncTimeoutMs), "--json", "--allow-loss"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(responder.DuplicatesSent(), kSync / 2);
    EXPECT_EQ(responder.ForeignSent(), kSync / 2);
    const std::string summary = WithoutBlanks(run.out);
    const std::string async = std::to_string(kAsync);
    const std::string halfSync = std::to_string(kSync / 2);
    for (const std::string& expected : std::vector<std::string>{
             "\"async\":{\"sent\":" + async + ",\"accepted\":" + async + ",\"refused\":0,\"answered\":" + async +
                 ",\"lost\":0}",
             "\"async_other_answers\":{\"duplicates\":" + halfSync + ",\"foreign\":" + halfSync + "}",
             "\"timed_out\":" + std::to_string(kSync), "\"decode_failures\":" + async, "\"messages_alive\":0"}) {
        EXPECT_NE(summary.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
    EXPECT_EQ(responder.Problems(), "");
}

// With a server but no responder, every exchange is told at once that
// nobody listens: the synchronous sends come back with the router's status
// answer long before their (far too long) time-out, none times out, and
// the run exits 4 saying how many went unanswered.
TEST(QvdemoOverNats, WithoutAResponderEveryExchangeEndsAtOnceAndTheExitSaysSo) {
    if (container::CNatsServerProcess::Program().empty()) {
        GTEST_SKIP() << "no nats-server was found at configure time (Debian: nats-server; tools/setup.sh test)";
    }
    container::CNatsServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    constexpr int kAsync = 20;
    constexpr int kSync = 10;
    // Each synchronous send waiting this out would outlast the test's limit.
    constexpr int kTimeoutMs = 600000;
    const DemoRun run =
        RunDemo({"--router", server.ClientUrl(), "--async", std::to_string(kAsync), "--sync", std::to_string(kSync),
                 "--senders", "1", "--timeout", std::to_string(kTimeoutMs), "--json"});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find(std::to_string(kAsync + kSync) + " exchanges were not answered"), std::string::npos)
        << run.err;
    const std::string summary = WithoutBlanks(run.out);
    for (const std::string& expected : std::vector<std::string>{
             "\"lost\":" + std::to_string(kAsync), "\"timed_out\":0,\"no_responder\":" + std::to_string(kSync),
             "\"unanswered\":" + std::to_string(kAsync + kSync), "\"no_responders\":" + std::to_string(kAsync + kSync),
             "\"status_answers\":" + std::to_string(kSync), "\"messages_alive\":0"}) {
        EXPECT_NE(summary.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
}

}  // namespace
}  // namespace qvtest
