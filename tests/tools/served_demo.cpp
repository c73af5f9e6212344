/*
 * Runs the demo program as a child process and talks to it over HTTP. The constructor polls the
 * child's output until the complete line with the port has arrived, and each request builds a
 * fresh client on that port. A start that fails leaves the port at 0, with the child's output kept
 * for Startup.
 */
#include "tests/tools/served_demo.h"

#include <chrono>
#include <regex>
#include <thread>

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLineGuard = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr int kOk = 200;

}  // namespace

CServedDemo::CServedDemo(const std::vector<std::string>& arguments) {
    // Port 0 has the system pick a free port, so the real one must be read back from the output.
    std::vector<std::string> all{"--serve", "0"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    m_child = StartChild(QV_DEMO_PROGRAM, all);
    if (!AwaitText(m_child, "serving http://127.0.0.1:")) {
        return;
    }
    // The line is written at once; the rest of it follows in any case.
    const std::regex line("serving http://127\\.0\\.0\\.1:([0-9]+)/\n");
    const auto deadline = Clock::now() + kLineGuard;
    std::smatch found;
    std::string seen;
    // The pattern ends in "/\n", so a half-written port such as 41 of 41873 never matches. `found`
    // points into `seen`, which is why the output is stored there rather than searched as a
    // temporary.
    while (Clock::now() < deadline && !std::regex_search(seen = OutputSoFar(m_child), found, line)) {
        std::this_thread::sleep_for(kPoll);
    }
    if (!found.empty()) {
        m_port = std::stoi(found[1].str());
    }
}

CServedDemo::~CServedDemo() {
    if (!ChildEnded(m_child)) {
        kill(m_child.pid, SIGKILL);
    }
    FinishChild(m_child);
}

std::string CServedDemo::Startup() {
    return OutputSoFar(m_child) + ErrorSoFar(m_child);
}

CHttpClient CServedDemo::Client() const {
    return CHttpClient("127.0.0.1", m_port);
}

HttpResult CServedDemo::Get(const std::string& path) const {
    return Client().Get(path);
}

nlohmann::json CServedDemo::GetJson(const std::string& path) const {
    const HttpResult result = Get(path);
    // A 200 whose body is not JSON throws from parse; another status or a failed request gives
    // null.
    return result && result->status == kOk ? nlohmann::json::parse(result->body) : nlohmann::json();
}

HttpResult CServedDemo::Send(const std::string& method, const std::string& path, const std::string& body,
                             const HttpHeaders& headers) const {
    HttpHeaders all = headers;
    if (!body.empty()) {
        all.emplace_back("Content-Type", "application/json");
    }
    return Client().Send(method, path, body, all);
}

DemoRun CServedDemo::Stop(int signal) {
    kill(m_child.pid, signal);
    return FinishChild(m_child);
}

}  // namespace qvtest
