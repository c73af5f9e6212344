// CHttpServer on cpp-httplib: its server with a bounded task queue of our
// own, a pre-routing step that answers 404 and 405 from the route table
// before any body is read, and one catch-all handler per method that hands
// the request to the route's handler.
#include "tools/service/http_server.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tools/service/http_error.h"

namespace qvdemo {

namespace {

using Clock = std::chrono::steady_clock;

// A connection kept alive is dropped after this idle time, and after this
// many requests, so that a few clients cannot hold every worker.
constexpr time_t kKeepAliveSeconds = 2;
constexpr size_t kKeepAliveRequests = 20;
// How often a full queue looks whether the server is stopping.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// How long Start waits for the listening thread to run.
constexpr auto kStartGuard = std::chrono::seconds(5);
constexpr auto kStartPoll = std::chrono::milliseconds(1);
constexpr const char* kAnyPath = ".*";

// Workers that serve one accepted connection each. A full queue makes the
// accepting thread wait (until a worker is free or the server stops), so no
// more than workers + waiting connections are ever open here.
class CBoundedPool final : public httplib::TaskQueue {
public:
    CBoundedPool(size_t workers, size_t waiting, const std::atomic<bool>& stopping)
        : m_waiting(waiting), m_stopping(stopping) {
        for (size_t i = 0; i < workers; ++i) {
            m_threads.emplace_back([this] { Work(); });
        }
    }
    ~CBoundedPool() override { shutdown(); }
    CBoundedPool(const CBoundedPool&) = delete;
    CBoundedPool& operator=(const CBoundedPool&) = delete;

    void enqueue(std::function<void()> job) override {
        std::unique_lock<std::mutex> lock(m_lock);
        // Once stopping, the job is taken anyway: the listening socket is
        // closed, so few can follow, and each must close its connection.
        while (m_jobs.size() >= m_waiting && !m_stopping.load()) {
            m_room.wait_for(lock, kStopPoll);
        }
        m_jobs.push_back(std::move(job));
        m_work.notify_one();
    }

    // Runs the jobs still queued, then ends the workers.
    void shutdown() override {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_shutdown = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    void Work() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_work.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty()) {
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_room.notify_one();
            job();
        }
    }

    const size_t m_waiting;
    const std::atomic<bool>& m_stopping;
    std::mutex m_lock;  // guards the jobs and the shutdown flag
    std::condition_variable m_work;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_jobs;
    bool m_shutdown = false;
    std::vector<std::thread> m_threads;
};

void Write(const HttpResponse& response, httplib::Response& out) {
    out.status = response.status;
    for (const auto& [name, value] : response.headers) {
        out.set_header(name, value);
    }
    out.set_content(response.body, response.contentType.c_str());
}

HttpRequest Plain(const httplib::Request& in, std::vector<std::string> captures) {
    HttpRequest request{in.method, in.path, std::move(captures), {}, in.body};
    for (const auto& [name, value] : in.headers) {
        std::string key = name;
        for (char& c : key) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        request.headers.emplace(std::move(key), value);
    }
    return request;
}

// Why the library itself refused a request, by the status it set.
std::string LibraryRefusal(int status, size_t maxBodyBytes) {
    switch (status) {
        case 413:
            return "the body is larger than " + std::to_string(maxBodyBytes) + " bytes";
        case 414:
            return "the request line is too long";
        case 400:
            return "the request could not be read";
        default:
            return "refused with HTTP status " + std::to_string(status);
    }
}

}  // namespace

class CHttpServer::CImpl {
public:
    CImpl(const CHttpRoutes& routes, HttpServerSettings settings) : m_routes(routes), m_settings(std::move(settings)) {}

    bool Start(std::string& error);
    int Port() const noexcept { return m_port; }
    void Stop();

private:
    void Configure();
    void Dispatch(const httplib::Request& in, httplib::Response& out) const;

    const CHttpRoutes& m_routes;
    const HttpServerSettings m_settings;
    httplib::Server m_server;
    std::atomic<bool> m_stopping{false};
    std::thread m_listener;
    int m_port = 0;
};

void CHttpServer::CImpl::Configure() {
    const auto readTimeout = std::chrono::duration_cast<std::chrono::microseconds>(m_settings.readTimeout).count();
    constexpr long long kMicrosPerSecond = 1000000;
    m_server.set_read_timeout(readTimeout / kMicrosPerSecond, readTimeout % kMicrosPerSecond);
    m_server.set_write_timeout(readTimeout / kMicrosPerSecond, readTimeout % kMicrosPerSecond);
    m_server.set_keep_alive_timeout(kKeepAliveSeconds);
    m_server.set_keep_alive_max_count(kKeepAliveRequests);
    m_server.set_payload_max_length(m_settings.maxBodyBytes);
    m_server.new_task_queue = [this] {
        return new CBoundedPool(m_settings.workers, m_settings.waitingConnections, m_stopping);
    };
    // Unknown paths and wrong methods are answered before a body is read.
    m_server.set_pre_routing_handler([this](const httplib::Request& in, httplib::Response& out) {
        const CHttpRoutes::Match match = m_routes.Find(in.method, in.path);
        if (match.outcome == CHttpRoutes::Outcome::kFound) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (match.outcome == CHttpRoutes::Outcome::kWrongMethod) {
            HttpResponse refusal = JsonError(405, in.method + " is not allowed on " + in.path);
            refusal.headers.emplace_back("Allow", match.allowed);
            Write(refusal, out);
        } else {
            Write(JsonError(404, "no such path: " + in.path), out);
        }
        // A body this request may carry was not read: the connection ends.
        out.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    const auto dispatch = [this](const httplib::Request& in, httplib::Response& out) { Dispatch(in, out); };
    for (const std::string& method : m_routes.Methods()) {
        if (method == "GET") {
            m_server.Get(kAnyPath, dispatch);
        } else if (method == "POST") {
            m_server.Post(kAnyPath, dispatch);
        } else if (method == "PUT") {
            m_server.Put(kAnyPath, dispatch);
        } else if (method == "DELETE") {
            m_server.Delete(kAnyPath, dispatch);
        }
    }
    // What the library refuses by itself (a body too large, a request it
    // cannot read) answers in the same JSON as the routes' refusals.
    m_server.set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request&, httplib::Response& out) {
            if (!out.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            Write(JsonError(out.status, LibraryRefusal(out.status, m_settings.maxBodyBytes)), out);
            return httplib::Server::HandlerResponse::Handled;
        }));
    m_server.set_exception_handler([](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        Write(JsonError(500, "the handler failed"), out);
    });
}

void CHttpServer::CImpl::Dispatch(const httplib::Request& in, httplib::Response& out) const {
    CHttpRoutes::Match match = m_routes.Find(in.method, in.path);
    if (match.handler == nullptr) {
        Write(JsonError(404, "no such path: " + in.path), out);
        return;
    }
    Write((*match.handler)(Plain(in, std::move(match.captures))), out);
}

bool CHttpServer::CImpl::Start(std::string& error) {
    Configure();
    const std::string where = m_settings.host + ":" + std::to_string(m_settings.port);
    if (m_settings.port == 0) {
        m_port = m_server.bind_to_any_port(m_settings.host);
    } else if (m_server.bind_to_port(m_settings.host, m_settings.port)) {
        m_port = m_settings.port;
    }
    if (m_port <= 0) {
        m_port = 0;
        error = "cannot listen on " + where + " (address in use, not local, or not an address)";
        return false;
    }
    m_listener = std::thread([this] { m_server.listen_after_bind(); });
    const auto deadline = Clock::now() + kStartGuard;
    while (!m_server.is_running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(kStartPoll);
    }
    if (!m_server.is_running()) {
        error = "the HTTP server on " + where + " did not start";
        Stop();
        return false;
    }
    return true;
}

void CHttpServer::CImpl::Stop() {
    m_stopping = true;
    m_server.stop();
    if (m_listener.joinable()) {
        m_listener.join();
    }
}

bool HttpServerBuilt() noexcept {
    return true;
}

CHttpServer::CHttpServer(const CHttpRoutes& routes, HttpServerSettings settings)
    : m_impl(std::make_unique<CImpl>(routes, std::move(settings))) {}

CHttpServer::~CHttpServer() {
    Stop();
}

bool CHttpServer::Start(std::string& error) {
    return m_impl->Start(error);
}

int CHttpServer::Port() const noexcept {
    return m_impl->Port();
}

void CHttpServer::Stop() {
    m_impl->Stop();
}

}  // namespace qvdemo
