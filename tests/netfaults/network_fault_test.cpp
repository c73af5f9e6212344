// Real network faults between machines: three nats-server cluster nodes,
// a qvdemo node and a qvresponder, each in a network namespace of its own on
// one bridge (CNetnsLab). The demo node's server is s1 (s2 and s3 its
// fallbacks, in that order), the responder's s3. Each case breaks a link
// while the demo works, then checks both ledgers: qvdemo's summary (JSON)
// and qvresponder's closing line. Times and counts are printed, not judged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/netfaults/netns_lab.h"

namespace qvtest {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::vector<std::string> kServers{"s1", "s2", "s3"};
constexpr auto kStepLimit = std::chrono::seconds(30);  // hang guard of each wait
constexpr auto kRunLimit = std::chrono::seconds(120);
constexpr const char* kRequestSubject = "qv.requests";

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// qvresponder's closing line, in numbers; -1 where it was not found.
struct SResponderLedger {
    int64_t served = -1;
    int64_t failed = -1;
    int64_t replyFailures = -1;
};

SResponderLedger ReadResponderLedger(const std::string& out) {
    static const std::regex kLine(R"(served (\d+), failed (\d+), undecodable \d+, reply failures (\d+))");
    SResponderLedger ledger;
    std::smatch match;
    if (std::regex_search(out, match, kLine)) {
        ledger.served = std::stoll(match[1]);
        ledger.failed = std::stoll(match[2]);
        ledger.replyFailures = std::stoll(match[3]);
    }
    return ledger;
}

class NetworkFaults : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = CNetnsLab::Unavailable();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    // The lab with `nodes`, the cluster, and a responder on s3 whose
    // interest has reached s1.
    void StartLab(const std::vector<std::string>& nodes, const std::vector<std::string>& responderOptions) {
        lab = std::make_unique<CNetnsLab>(nodes);
        std::string error;
        ASSERT_TRUE(lab->Up(error)) << error;
        ASSERT_TRUE(lab->StartCluster(kServers, error)) << error;
        std::vector<std::string> arguments{"--server", lab->ClientUrl("s3"), "--name", "qvresponder"};
        arguments.insert(arguments.end(), responderOptions.begin(), responderOptions.end());
        responder = &lab->Run("resp", QV_RESPONDER_PROGRAM, arguments);
        ASSERT_TRUE(WaitUntil([&] { return lab->RoutesCarry("s1", kRequestSubject); }, kStepLimit))
            << "the responder's interest did not reach s1";
    }

    ChildProcess& StartDemo(const std::vector<std::string>& workload) {
        std::vector<std::string> arguments{
            "--router", lab->ClientUrl("s1") + "," + lab->ClientUrl("s2") + "," + lab->ClientUrl("s3"), "--json",
            "--allow-loss"};
        arguments.insert(arguments.end(), workload.begin(), workload.end());
        return lab->Run("demo", QV_DEMO_PROGRAM, arguments);
    }

    // Waits until the demo has published `count` messages to `server`.
    bool AwaitTraffic(const std::string& server, int64_t count) {
        return WaitUntil([&] { return lab->MessagesFrom(server, "qvdemo") >= count; }, kStepLimit);
    }

    // Waits until every server has `routes` routes; how long it took, -1
    // when they never did.
    int64_t AwaitRoutes(int routes, const std::vector<std::string>& servers = kServers) {
        const auto start = Clock::now();
        const bool reached = WaitUntil(
            [&] {
                for (const std::string& server : servers) {
                    if (lab->Routes(server) != routes) {
                        return false;
                    }
                }
                return true;
            },
            kStepLimit);
        return reached ? MillisecondsSince(start) : -1;
    }

    // Waits for the demo to end and reads its summary, then stops the
    // responder and reads its ledger; both checked for whole counts.
    void FinishBoth(ChildProcess& demo) {
        const DemoRun run = lab->Finish(demo, kRunLimit);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const json document = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(document.is_object() && document.contains("summary")) << run.out;
        summary = document["summary"];
        const DemoRun served = lab->Stop(*responder);
        responderLedger = ReadResponderLedger(served.out);
        ASSERT_GE(responderLedger.served, 0) << served.out << served.err;

        const json& async = summary["async"];
        const json& sync = summary["sync"];
        // Every exchange ended one way or the other, on both sides.
        EXPECT_EQ(async["sent"],
                  async["answered"].get<int64_t>() + async["lost"].get<int64_t>() + async["refused"].get<int64_t>());
        EXPECT_EQ(sync["sent"], sync["answered"].get<int64_t>() + sync["refused"].get<int64_t>() +
                                    sync["timed_out"].get<int64_t>() + sync["no_responder"].get<int64_t>());
        EXPECT_EQ(summary["messages_alive"], 0);
        // An answer reached the demo only through the responder, and the
        // responder served nothing the demo did not send and miss.
        const int64_t answered = async["answered"].get<int64_t>() + sync["answered"].get<int64_t>();
        const int64_t unanswered = summary["unanswered"].get<int64_t>();
        EXPECT_GE(responderLedger.served, answered);
        EXPECT_LE(responderLedger.served, answered + unanswered);
        EXPECT_EQ(responderLedger.failed, 0);
    }

    void PrintServerLogs(const char* name) const {
        for (const std::string& server : kServers) {
            std::printf("[ %s ] %s saw:\n%s", name, server.c_str(), lab->ClosedConnections(server).c_str());
        }
    }

    void PrintLedgers(const char* name) const {
        const json& nats = summary["nats"];
        std::printf(
            "[ %s ] demo async sent %lld answered %lld lost %lld refused %lld; sync sent %lld answered %lld "
            "refused %lld timed out %lld late %lld; p50 %.1f ms p99 %.1f ms; router refused_disconnected %lld "
            "no_responders %lld disconnects %lld reconnects %lld server %s; responder served %lld\n",
            name, summary["async"]["sent"].get<long long>(), summary["async"]["answered"].get<long long>(),
            summary["async"]["lost"].get<long long>(), summary["async"]["refused"].get<long long>(),
            summary["sync"]["sent"].get<long long>(), summary["sync"]["answered"].get<long long>(),
            summary["sync"]["refused"].get<long long>(), summary["sync"]["timed_out"].get<long long>(),
            summary["sync"]["late_answers"].get<long long>(), summary["round_trip_us"]["p50"].get<double>() / 1000,
            summary["round_trip_us"]["p99"].get<double>() / 1000, nats["refused_disconnected"].get<long long>(),
            nats["no_responders"].get<long long>(), nats["disconnects"].get<long long>(),
            nats["reconnects"].get<long long>(), nats["server"].get<std::string>().c_str(),
            static_cast<long long>(responderLedger.served));
    }

    std::unique_ptr<CNetnsLab> lab;
    ChildProcess* responder = nullptr;
    json summary;
    SResponderLedger responderLedger;
};

// The demo node's server is cut off from everything: its requests are
// refused or time out, the client leaves it for the next server after two
// unanswered pings and traffic resumes there; once healed, the cut server's
// routes come back and every exchange is in both ledgers.
TEST_F(NetworkFaults, PartitionOfTheDemoNodesServer) {
    StartLab({"s1", "s2", "s3", "demo", "resp"}, {"--work-ms", "2"});
    ChildProcess& demo =
        StartDemo({"--ping-ms", "1000", "--async", "2000", "--sync", "4000", "--senders", "2", "--timeout", "1000"});
    ASSERT_TRUE(AwaitTraffic("s1", 2500)) << "the demo's traffic did not reach s1";

    const auto cut = Clock::now();
    ASSERT_TRUE(lab->Cut("s1"));
    std::string fallback;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const char* server : {"s2", "s3"}) {
                if (lab->MessagesFrom(server, "qvdemo") >= 0) {
                    fallback = server;
                    return true;
                }
            }
            return false;
        },
        kStepLimit))
        << "the client did not fail over";
    const int64_t failoverMs = MillisecondsSince(cut);
    ASSERT_TRUE(AwaitTraffic(fallback, 100)) << "traffic did not resume on " << fallback;
    const int64_t resumedMs = MillisecondsSince(cut);
    ASSERT_GE(AwaitRoutes(1, {"s2", "s3"}), 0) << "s2 and s3 never saw s1's routes go";
    const int64_t routesLostMs = MillisecondsSince(cut);

    ASSERT_TRUE(lab->Heal("s1"));
    const int64_t routesBackMs = AwaitRoutes(2);
    ASSERT_GE(routesBackMs, 0) << "the routes did not come back";
    std::printf(
        "[ partition ] failover %lld ms, traffic resumed %lld ms after the cut on %s, routes to s1 gone "
        "%lld ms after the cut, back %lld ms after healing\n",
        static_cast<long long>(failoverMs), static_cast<long long>(resumedMs), fallback.c_str(),
        static_cast<long long>(routesLostMs), static_cast<long long>(routesBackMs));

    FinishBoth(demo);
    PrintLedgers("partition");
    PrintServerLogs("partition");
    EXPECT_EQ(summary["nats"]["server"], lab->ClientUrl(fallback));
    EXPECT_GE(summary["nats"]["reconnects"].get<int64_t>(), 1);
    // What was in flight at the cut or sent into it did not come back.
    EXPECT_GT(summary["sync"]["timed_out"].get<int64_t>() + summary["sync"]["refused"].get<int64_t>() +
                  summary["async"]["lost"].get<int64_t>(),
              0);
}

// Only the route between the demo's server and the responder's breaks; the
// client's link stays up. The senders see their requests time out: those
// lost on the dead route, and, once s1 has dropped it (a route does not
// pass on what it hears, so s2 is no way round), those that s1 answers with
// no responders, which ends the router's exchange while the sender waits
// out its time-out. The client never moves, and after
// healing the route comes back.
TEST_F(NetworkFaults, PartitionBetweenTwoClusterNodes) {
    constexpr int64_t kSentWhileSplit = 10;
    StartLab({"s1", "s2", "s3", "demo", "resp"}, {"--work-ms", "2"});
    ChildProcess& demo =
        StartDemo({"--ping-ms", "1000", "--async", "0", "--sync", "3000", "--senders", "2", "--timeout", "1000"});
    ASSERT_TRUE(AwaitTraffic("s1", 300)) << "the demo's traffic did not reach s1";

    ASSERT_TRUE(lab->Cut("s1", "s3"));
    // s3, which only hears on the route, finds it dead by its pings; s1
    // may not while it keeps writing requests into it (the server pings
    // only an idle connection, and a trickle never meets the write
    // deadline).
    const int64_t routeLostMs = AwaitRoutes(1, {"s3"});
    ASSERT_GE(routeLostMs, 0) << "s3 never dropped its route to s1; it saw\n" << lab->ClosedConnections("s3");
    const int s1Routes = lab->Routes("s1");
    // The senders go on while split, each request ending by its time-out,
    // unless the run has ended meanwhile.
    const int64_t atRouteLoss = lab->MessagesFrom("s1", "qvdemo");
    ASSERT_TRUE(WaitUntil(
        [&] { return lab->MessagesFrom("s1", "qvdemo") >= atRouteLoss + kSentWhileSplit || ChildEnded(demo); },
        kStepLimit));

    ASSERT_TRUE(lab->Heal("s1"));
    const int64_t routesBackMs = AwaitRoutes(2);
    ASSERT_GE(routesBackMs, 0) << "the route did not come back";
    std::printf(
        "[ cluster split ] s3 dropped its route to s1 %lld ms after the cut (s1 then had %d routes), all "
        "back %lld ms after healing\n",
        static_cast<long long>(routeLostMs), s1Routes, static_cast<long long>(routesBackMs));

    FinishBoth(demo);
    PrintLedgers("cluster split");
    PrintServerLogs("cluster split");
    EXPECT_EQ(summary["nats"]["server"], lab->ClientUrl("s1"));
    EXPECT_EQ(summary["nats"]["disconnects"], 0);
    const int64_t failed = summary["sync"]["timed_out"].get<int64_t>() + summary["sync"]["refused"].get<int64_t>();
    EXPECT_GT(failed, 0) << "the senders saw nothing of the split";
}

// The demo node's link delays each packet 45 to 55 ms each way: its
// synchronous round trips take the added 90 to 110 ms, and with a longer
// time-out nothing times out or is lost.
TEST_F(NetworkFaults, DelayOnTheDemoNodesLink) {
    StartLab({"s1", "s2", "s3", "demo:50+5", "resp"}, {});
    ChildProcess& demo = StartDemo({"--async", "500", "--sync", "100", "--senders", "1", "--timeout", "2000"});
    FinishBoth(demo);
    PrintLedgers("delay");
    EXPECT_EQ(summary["sync"]["answered"], 100);
    EXPECT_EQ(summary["async"]["answered"], 500);
    constexpr double kAddedRoundTripUs = 90000;  // the least the wire adds
    EXPECT_GE(summary["round_trip_us"]["p50"].get<double>(), kAddedRoundTripUs);
}

// One packet in ten to or from the responder's machine is dropped: every
// exchange still ends by its answer or its time-out, and the router holds
// nothing for the demo afterwards.
TEST_F(NetworkFaults, ResponderBehindALossyLink) {
    StartLab({"s1", "s2", "s3", "demo", "resp"}, {});
    ASSERT_TRUE(lab->Lossy("resp", 10));
    ChildProcess& demo = StartDemo({"--async", "2000", "--sync", "400", "--senders", "4", "--timeout", "500"});
    FinishBoth(demo);
    PrintLedgers("lossy responder");
    const json& nats = summary["nats"];
    // Each request the router took ended: by an answer it pushed, or by
    // the demo's time-out or loss count.
    const int64_t business = nats["accepted"].get<int64_t>() - nats["registrations_answered"].get<int64_t>();
    const int64_t ended = summary["async"]["answered"].get<int64_t>() + summary["async"]["lost"].get<int64_t>() +
                          summary["sync"]["answered"].get<int64_t>() + summary["sync"]["timed_out"].get<int64_t>();
    EXPECT_EQ(business, ended);
}

}  // namespace
}  // namespace qvtest
