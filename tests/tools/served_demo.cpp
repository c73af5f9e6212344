#include "tests/tools/served_demo.h"

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLineGuard = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr time_t kClientTimeoutSeconds = 20;
constexpr int kOk = 200;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TEST_THREAD_SANITIZER 1
#endif
#endif

// Under ThreadSanitizer, the served demo runs with the HTTP library's
// suppressions (http_library.tsan.supp tells why); elsewhere nothing changes.
void SuppressHttpLibraryReports() {
#if defined(__SANITIZE_THREAD__) || defined(QV_TEST_THREAD_SANITIZER)
    static const bool once = [] {
        const char* options = std::getenv("TSAN_OPTIONS");
        const std::string suppressions = std::string("suppressions=") + QV_HTTP_TSAN_SUPPRESSIONS;
        setenv("TSAN_OPTIONS", (options != nullptr ? std::string(options) + ":" : "").append(suppressions).c_str(), 1);
        return true;
    }();
    (void)once;
#endif
}

}  // namespace

CServedDemo::CServedDemo(const std::vector<std::string>& arguments) {
    SuppressHttpLibraryReports();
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

httplib::Client CServedDemo::Client() const {
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(kClientTimeoutSeconds, 0);
    client.set_connection_timeout(kClientTimeoutSeconds, 0);
    return client;
}

httplib::Result CServedDemo::Get(const std::string& path) const {
    return Client().Get(path.c_str());
}

nlohmann::json CServedDemo::GetJson(const std::string& path) const {
    const httplib::Result result = Get(path);
    return result && result->status == kOk ? nlohmann::json::parse(result->body) : nlohmann::json();
}

httplib::Result CServedDemo::Send(const std::string& method, const std::string& path, const std::string& body,
                                  const httplib::Headers& headers) const {
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    request.body = body;
    if (!body.empty()) {
        request.set_header("Content-Type", "application/json");
    }
    return Client().send(request);
}

DemoRun CServedDemo::Stop(int signal) {
    kill(m_child.pid, signal);
    return FinishChild(m_child);
}

}  // namespace qvtest

#if defined(__SANITIZE_THREAD__) || defined(QV_TEST_THREAD_SANITIZER)
// This process's own HTTP client, likewise, and the inlined standard-library
// code (its regular expressions, its callbacks) that the library calls from
// several client threads under its invisible locks. Only the tests' client
// code runs on those stacks.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so.0.11\nrace:libcpp-httplib.so\n";
}
#endif
