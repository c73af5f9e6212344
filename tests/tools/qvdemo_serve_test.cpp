// qvdemo --serve as an operator's tools see it: a real HTTP client against a
// running service on a free loopback port, every endpoint, the bad inputs
// and the token rules, idle clients and a bounded number of connections, and
// many scrapers while traffic runs, each run ending with the ledger clean.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/demo_process.h"
#include "tests/tools/served_demo.h"

namespace qvtest {
namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitChannelFailed = 1;
constexpr auto kHangGuard = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(10);
// The server's bound: connections served at once plus those waiting for a
// worker (HttpServerSettings), and the listening socket.
constexpr int kConnectionBound = 16 + 48;
constexpr size_t kBodyLimit = size_t{64} * 1024;

// The read-only tables, in function order, as the function list names them.
const std::vector<std::string> kTableNames = {"mf_GetFuncList", "GetMsgsInQ", "GetBizsInfo",
                                              "GetSendIDInfo",  "GetConfig",  "GetTransferInfo"};

// A token of its own for every run: nothing secret is written in the source.
std::string FreshToken() {
    std::random_device random;
    std::string token;
    constexpr const char* kDigits = "0123456789abcdef";
    constexpr int kTokenLength = 40;
    for (int i = 0; i < kTokenLength; ++i) {
        token += kDigits[random() % 16];
    }
    return token;
}

// Writes `text` to a file that only its owner may read, as the service asks.
std::string PrivateFile(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid());
    std::ofstream(path, std::ios::trunc) << text << "\n";
    chmod(path.c_str(), mode);
    return path;
}

// The summary shows a clean run: nothing lost, nothing timed out, nothing leaked.
void ExpectCleanSummary(const DemoRun& run) {
    EXPECT_EQ(run.exitCode, kExitOk) << run.err << run.out;
    EXPECT_NE(run.out.find(" 0 lost;"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" 0 timed out"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0 messages alive"), std::string::npos) << run.out;
}

HttpHeaders Bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

TEST(ServedDemo, EveryReadEndpointAnswersAsQvdemoJsonPrintsAndNoneSwitchesTracing) {
    CServedDemo demo({"--rate", "200"});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();

    const HttpResult health = demo.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(Json::parse(health->body), (Json{{"status", "ok"}}));
    const HttpResult ready = demo.Get("/readyz");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 200);
    EXPECT_EQ(Json::parse(ready->body), (Json{{"ready", true}}));

    const Json tables = demo.GetJson("/tables.json");
    std::vector<std::string> names;
    for (const auto& [name, table] : tables.items()) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kTableNames;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << tables.dump();

    // The same tables as the demo's JSON report prints; the tables that do
    // not move with traffic are equal row for row.
    const DemoRun report = RunDemo({"--json", "--async", "0", "--sync", "0"});
    ASSERT_EQ(report.exitCode, kExitOk) << report.err;
    const Json printed = Json::parse(report.out).at("tables");
    for (const std::string& name : kTableNames) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tables.contains(name));
        const Json& served = tables.at(name);
        EXPECT_EQ(served.at("function"), printed.at(name).at("function"));
        EXPECT_EQ(served.at("result"), 0);
        EXPECT_EQ(served.at("columns"), printed.at(name).at("columns"));
        if (name == "mf_GetFuncList" || name == "GetConfig") {
            EXPECT_EQ(served.at("rows"), printed.at(name).at("rows"));
        }
        const Json one = demo.GetJson("/tables/" + name + ".json");
        EXPECT_EQ(one.value("function", -1), served.at("function"));
        EXPECT_EQ(one.value("columns", Json()), served.at("columns"));
    }
    // Traffic moves the transfer counters from one read to the next.
    const auto enter = [&demo] { return demo.GetJson("/tables/GetTransferInfo.json").at("rows").at(0).at(1); };
    const Json first = enter();
    const auto deadline = Clock::now() + kHangGuard;
    while (enter() == first && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    EXPECT_NE(enter(), first);

    // Neither switching function is a table, and no read switched tracing.
    for (const char* name : {"StartFilter", "StopFilter", "Nonsense"}) {
        const HttpResult refused = demo.Get(std::string("/tables/") + name + ".json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 404) << name;
        EXPECT_NE(refused->body.find("no table named"), std::string::npos) << refused->body;
    }
    EXPECT_EQ(demo.GetJson("/tables/GetConfig.json").at("rows"), printed.at("GetConfig").at("rows"));

    const DemoRun run = demo.Stop();
    ExpectCleanSummary(run);
    EXPECT_NE(run.out.find("trace         off, 0 records written"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stopped       by SIGTERM"), std::string::npos) << run.out;
}

struct BadInput {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    bool withToken;
    int status;
    const char* says;   // in the JSON error
    const char* allow;  // the Allow header of a 405, or ""
};

TEST(ServedDemo, BadInputIsRefusedWithTheReasonAndTheChannelCarriesOn) {
    const std::string token = FreshToken();
    CServedDemo demo({"--rate", "200", "--admin-token-file", PrivateFile("token", token)});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();

    const std::vector<BadInput> cases = {
        {"UnknownPath", "GET", "/nowhere", "", false, 404, "no such path: /nowhere", ""},
        {"UnknownPathWithABody", "POST", "/nowhere", "{}", true, 404, "no such path", ""},
        {"WrongMethodOnARead", "DELETE", "/healthz", "", false, 405, "DELETE is not allowed", "GET, HEAD"},
        {"PostOnARead", "POST", "/tables.json", "{}", true, 405, "POST is not allowed", "GET, HEAD"},
        {"GetOnTrace", "GET", "/trace", "", false, 405, "GET is not allowed", "POST"},
        {"BodyOverTheLimit", "POST", "/trace", std::string(kBodyLimit + 1, ' '), true, 413, "larger than", ""},
        {"MalformedJson", "POST", "/trace", "{\"in\": tru", true, 400, "malformed JSON", ""},
        {"NotAnObject", "POST", "/trace", "[true]", true, 400, "JSON object", ""},
        {"InMissing", "POST", "/trace", "{\"out\": true}", true, 400, "\"in\" must be true or false", ""},
        {"OutNotABoolean", "POST", "/trace", "{\"in\": true, \"out\": 1}", true, 400, "\"out\" must be", ""},
        {"InAndOutDiffer", "POST", "/trace", "{\"in\": true, \"out\": false}", true, 400, "must be equal", ""},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult result = demo.Send(c.method, c.path, c.body, c.withToken ? Bearer(token) : HttpHeaders{});
        ASSERT_TRUE(result) << result.Error();
        EXPECT_EQ(result->status, c.status) << result->body;
        const Json error = Json::parse(result->body, nullptr, false);
        ASSERT_TRUE(error.is_object()) << result->body;
        EXPECT_NE(error.value("error", "").find(c.says), std::string::npos) << result->body;
        EXPECT_EQ(result->Header("Allow"), c.allow);
    }
    // A body just at the limit is read (and refused for what it says).
    const HttpResult atLimit = demo.Send("POST", "/trace", std::string(kBodyLimit, ' '), Bearer(token));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->status, 400) << atLimit->body;
    EXPECT_EQ(demo.Get("/healthz")->status, 200);

    ExpectCleanSummary(demo.Stop());
}

TEST(ServedDemo, TraceSwitchesOnlyWithTheAdminTokenWhichNeverShows) {
    const std::string token = FreshToken();
    CServedDemo demo({"--rate", "100", "--admin-token-file", PrivateFile("token", token)});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();
    const std::string on = R"({"in": true, "out": true})";

    struct Refusal {
        const char* name;
        HttpHeaders headers;
    };
    const std::vector<Refusal> refusals = {
        {"NoHeader", {}},
        {"WrongToken", Bearer(FreshToken())},
        {"TokenWithOneMore", Bearer(token + "0")},
        {"TokenShortByOne", Bearer(token.substr(0, token.size() - 1))},
        {"EmptyBearer", {{"Authorization", "Bearer "}}},
        {"OtherScheme", {{"Authorization", "Basic " + token}}},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const HttpResult result = demo.Send("POST", "/trace", on, refusal.headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 401) << result->body;
        EXPECT_EQ(result->Header("WWW-Authenticate"), "Bearer");
    }
    const auto flags = [&demo] {
        const Json row = demo.GetJson("/tables/GetConfig.json").at("rows").at(0);
        return std::pair{row.at(2).get<int>(), row.at(3).get<int>()};
    };
    EXPECT_EQ(flags(), std::pair(0, 0)) << "a refused request switched tracing";

    for (const bool wanted : {true, false}) {
        const Json body = {{"in", wanted}, {"out", wanted}};
        const HttpResult result = demo.Send("POST", "/trace", body.dump(), Bearer(token));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << result->body;
        EXPECT_EQ(Json::parse(result->body), body);
        EXPECT_EQ(flags(), std::pair(int{wanted}, int{wanted}));
    }
    // "Bearer" in any case is the same scheme.
    const HttpResult lowerCase = demo.Send("POST", "/trace", on, {{"Authorization", "bearer " + token}});
    ASSERT_TRUE(lowerCase);
    EXPECT_EQ(lowerCase->status, 200);

    const DemoRun run = demo.Stop();
    ExpectCleanSummary(run);
    EXPECT_EQ(run.out.find(token), std::string::npos);
    EXPECT_EQ(run.err.find(token), std::string::npos);
}

TEST(ServedDemo, WithoutATokenEveryPostIsForbidden) {
    CServedDemo demo({"--rate", "0"});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();
    for (const HttpHeaders& headers : {HttpHeaders{}, Bearer(FreshToken()), Bearer("")}) {
        const HttpResult result = demo.Send("POST", "/trace", R"({"in": true, "out": true})", headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 403) << result->body;
        EXPECT_NE(result->body.find("--admin-token-file"), std::string::npos) << result->body;
    }
    EXPECT_EQ(demo.GetJson("/tables/GetConfig.json").at("rows").at(0).at(2), 0);
    const DemoRun run = demo.Stop(SIGINT);
    EXPECT_EQ(run.exitCode, kExitOk) << run.err;
    EXPECT_NE(run.out.find("0 sent"), std::string::npos) << run.out;  // rate 0: the channel only waited
    EXPECT_NE(run.out.find("0 messages alive"), std::string::npos) << run.out;
}

TEST(ServedDemo, ATokenFileOthersMayReadIsRefusedWithoutShowingIt) {
    const std::string token = FreshToken();
    const DemoRun run = RunDemo({"--serve", "0", "--admin-token-file", PrivateFile("open_token", token, 0644)});
    EXPECT_EQ(run.exitCode, kExitChannelFailed) << run.err;
    EXPECT_NE(run.err.find("chmod 600"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(token), std::string::npos);
    EXPECT_EQ(run.out.find(token), std::string::npos);
    EXPECT_EQ(run.out.find("serving"), std::string::npos) << run.out;
}

TEST(ServedDemo, APortAnotherServiceHoldsIsRefusedNamingTheAddress) {
    CServedDemo first({"--rate", "0"});
    ASSERT_GT(first.Port(), 0) << first.Startup();
    const std::string port = std::to_string(first.Port());
    const DemoRun second = RunDemo({"--serve", port, "--rate", "0", "--run-for", "1"});
    EXPECT_EQ(second.exitCode, kExitChannelFailed) << second.err;
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << second.err;
    EXPECT_EQ(second.out.find("serving"), std::string::npos) << second.out;
    EXPECT_EQ(first.Get("/healthz")->status, 200);
    const DemoRun run = first.Stop();
    EXPECT_EQ(run.exitCode, kExitOk) << run.err;
    EXPECT_NE(run.out.find("0 messages alive"), std::string::npos) << run.out;
}

TEST(ServedDemo, RunForEndsTheServiceWithItsSummary) {
    const DemoRun run = RunDemo({"--serve", "0", "--rate", "50", "--run-for", "1"});
    ExpectCleanSummary(run);
    EXPECT_NE(run.out.find("serving http://127.0.0.1:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stopped       after --run-for 1 s"), std::string::npos) << run.out;
}

// An open socket to the service, closed when it goes.
class CRawConnection {
public:
    explicit CRawConnection(int port) : m_socket(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Not waited for: past the server's bound a connection stays pending.
        connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~CRawConnection() { close(m_socket); }
    CRawConnection(const CRawConnection&) = delete;
    CRawConnection& operator=(const CRawConnection&) = delete;

    bool Write(const std::string& text) { return AwaitConnected() && send(m_socket, text.data(), text.size(), 0) > 0; }
    // Whether the connection is made (the server may not have taken it yet).
    bool AwaitConnected() {
        pollfd writable{m_socket, POLLOUT, 0};
        int failure = 0;
        socklen_t length = sizeof failure;
        return poll(&writable, 1, kConnectGuardMs) == 1 &&
               getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
    }
    // Whether the server closes the connection before the hang guard.
    bool ClosedByServer() { return ReadUntilClosed().has_value(); }
    // What the server sent until it closed the connection; none when it
    // did not close it before the hang guard.
    std::optional<std::string> ReadUntilClosed() {
        std::string received;
        const auto deadline = Clock::now() + kHangGuard;
        while (Clock::now() < deadline) {
            pollfd readable{m_socket, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(kPoll.count())) == 1) {
                char chunk[4096];
                const ssize_t got = recv(m_socket, chunk, sizeof chunk, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN)) {
                    return received;
                }
                received.append(chunk, static_cast<size_t>(std::max<ssize_t>(got, 0)));
            }
        }
        return std::nullopt;
    }

private:
    static constexpr int kConnectGuardMs = 10000;
    int m_socket;
};

// Connections made to the listening socket on `port` that no process has
// accepted yet: its queue (Recv-Q), as `ss` shows it.
int PendingAccepts(int port) {
    const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
    FILE* listing = popen(command.c_str(), "r");
    if (listing == nullptr) {
        return 0;
    }
    char line[512] = {};
    std::string first = std::fgets(line, sizeof line, listing) != nullptr ? line : "";
    pclose(listing);
    std::istringstream fields(first);
    std::string state;
    int queued = 0;
    fields >> state >> queued;
    return state == "LISTEN" ? queued : 0;
}

// The sockets the process holds open, the listening one included.
int SocketsOf(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (descriptors == nullptr) {
        return 0;
    }
    int sockets = 0;
    while (const dirent* entry = readdir(descriptors)) {
        char target[64] = {};
        const std::string link = folder + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string_view(target).starts_with("socket:")) {
            ++sockets;
        }
    }
    closedir(descriptors);
    return sockets;
}

TEST(ServedDemo, IdleAndSlowClientsAreDroppedAndConnectionsAreBounded) {
    CServedDemo demo({"--rate", "200"});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();

    CRawConnection idle(demo.Port());
    CRawConnection slow(demo.Port());
    ASSERT_TRUE(slow.Write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"));  // and never the end
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_TRUE(slow.ClosedByServer());

    {
        // Clients up to the bound, one after another, each taken before the
        // next comes (a burst would only overflow the system's short listen
        // queue): the server holds each, the last one accepted waiting for
        // room in its queue. They are dropped 2 s after they came, far later.
        std::vector<std::unique_ptr<CRawConnection>> crowd;
        const auto deadline = Clock::now() + kHangGuard;
        for (int i = 0; i <= kConnectionBound; ++i) {
            crowd.push_back(std::make_unique<CRawConnection>(demo.Port()));
            const int held = i + 2;  // and the listening socket
            while (SocketsOf(demo.Pid()) < held && Clock::now() < deadline) {
                std::this_thread::yield();
            }
        }
        EXPECT_EQ(SocketsOf(demo.Pid()), kConnectionBound + 2);
        // More come, and wait in the system's queue: the server takes no more.
        constexpr int kBeyond = 4;
        for (int i = 0; i < kBeyond; ++i) {
            crowd.push_back(std::make_unique<CRawConnection>(demo.Port()));
        }
        while (PendingAccepts(demo.Port()) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(kPoll);
        }
        EXPECT_GT(PendingAccepts(demo.Port()), 0);
        // The held ones, the one waiting for room and the listening socket.
        EXPECT_EQ(SocketsOf(demo.Pid()), kConnectionBound + 2);
    }
    // Once the crowd has gone, the service answers again.
    const HttpResult health = demo.Get("/healthz");
    ASSERT_TRUE(health) << health.Error();
    EXPECT_EQ(health->status, 200);
    ExpectCleanSummary(demo.Stop());
}

TEST(ServedDemo, AKeptConnectionAnswersPipelinedRequestsInTurnAndARefusalClosesIt) {
    CServedDemo demo({"--rate", "0"});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();
    CRawConnection kept(demo.Port());
    // Sent at once: the server reads each after answering the one before.
    ASSERT_TRUE(
        kept.Write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                   "HEAD /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                   "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                   "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::optional<std::string> answers = kept.ReadUntilClosed();
    ASSERT_TRUE(answers.has_value());
    // 200 with a body, 200 with the body's length and no body, then a 404
    // that closes (what an unknown request carries is not read), so the last
    // request is never answered.
    const std::regex answer("HTTP/1\\.1 ([0-9]+) [^\r]*\r\n((?:[^\r]+\r\n)*)\r\n");
    std::vector<int> statuses;
    std::vector<std::string> heads;
    std::string rest = *answers;
    std::smatch found;
    while (std::regex_search(rest, found, answer)) {
        statuses.push_back(std::stoi(found[1].str()));
        heads.push_back(found[2].str());
        rest = found.suffix().str();
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 404})) << *answers;
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_NE(heads[1].find("Content-Length: 15\r\n"), std::string::npos) << heads[1];
    EXPECT_NE(heads[2].find("Connection: close\r\n"), std::string::npos) << heads[2];
    EXPECT_EQ(std::count(answers->begin(), answers->end(), '{'), 2) << "a body for HEAD:\n" << *answers;
    EXPECT_NE(answers->find("{\"status\":\"ok\"}\n"), std::string::npos);
    ExpectCleanSummary(demo.Stop());
}

TEST(ServedDemo, FiftyScrapersDuringTrafficAllReadWholeTablesAndTheLedgerEndsClean) {
    CServedDemo demo({"--rate", "1000", "--senders", "8"});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();
    constexpr int kScrapers = 50;
    constexpr int kScrapesEach = 20;
    std::atomic<int> whole{0};
    std::atomic<int> failed{0};
    {
        std::vector<std::jthread> scrapers;
        for (int s = 0; s < kScrapers; ++s) {
            scrapers.emplace_back([&demo, &whole, &failed] {
                CHttpClient client = demo.Client();
                for (int i = 0; i < kScrapesEach; ++i) {
                    const HttpResult result = client.Get("/tables.json");
                    const Json tables =
                        result && result->status == 200 ? Json::parse(result->body, nullptr, false) : Json();
                    const bool complete = tables.is_object() && tables.size() == kTableNames.size();
                    ++(complete ? whole : failed);
                }
            });
        }
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(whole.load(), kScrapers * kScrapesEach);
    ExpectCleanSummary(demo.Stop(SIGINT));
}

}  // namespace
}  // namespace qvtest
