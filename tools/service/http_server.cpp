// CHttpServer on Boost.Beast: one io_context run by `workers` threads, an
// acceptor on a strand of its own that counts the open connections, and a
// CHttpConnection for each accepted socket.
#include "tools/service/http_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/service/http_connection.h"

namespace qvdemo {

namespace net = boost::asio;
using Tcp = boost::asio::ip::tcp;
using ErrorCode = boost::beast::error_code;

namespace {

#ifdef _WIN32
using ExclusiveAddressUse = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#endif

// After a failed accept (no descriptor left, say), the next try waits this
// long, so that the acceptor does not spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

}  // namespace

class CHttpServer::CImpl {
public:
    CImpl(const CHttpRoutes& routes, HttpServerSettings settings)
        : m_routes(routes),
          m_settings(std::move(settings)),
          m_io(static_cast<int>(std::max<size_t>(m_settings.workers, 1))),
          m_acceptStrand(net::make_strand(m_io)),
          m_acceptor(m_acceptStrand),
          m_retry(m_acceptStrand) {}

    bool Start(std::string& error);
    int Port() const noexcept { return m_port; }
    void Stop();

private:
    // On the accept strand.
    void Accept();
    void OnAccepted(const ErrorCode& failure, Tcp::socket socket);
    // A connection for `socket`; false, leaving it, when the bound is reached.
    bool Open(Tcp::socket& socket);
    // From a connection's destructor, on its strand.
    void OnClosed(const CHttpConnection* connection);

    const CHttpRoutes& m_routes;
    const HttpServerSettings m_settings;
    // Declared first, so that what runs on it goes before it.
    net::io_context m_io;
    net::strand<net::io_context::executor_type> m_acceptStrand;
    // On the accept strand, once started:
    Tcp::acceptor m_acceptor;
    net::steady_timer m_retry;
    std::optional<Tcp::socket> m_held;  // accepted while the bound was reached
    // Any of the server's threads:
    std::mutex m_lock;  // guards the connections and m_stopping
    std::unordered_map<const CHttpConnection*, std::weak_ptr<CHttpConnection>> m_connections;
    bool m_stopping = false;
    // The thread that starts and stops:
    // Holds the threads in run() until Stop has handed out all it posts, so
    // that nothing posted is left unrun (its connection destroyed with the
    // io_context, after the server).
    std::optional<net::executor_work_guard<net::io_context::executor_type>> m_running;
    std::vector<std::thread> m_threads;
    int m_port = 0;
};

bool CHttpServer::CImpl::Start(std::string& error) {
    const std::string where = m_settings.host + ":" + std::to_string(m_settings.port);
    ErrorCode failure;
    Tcp::resolver resolver(m_io);
    const auto endpoints = resolver.resolve(m_settings.host, std::to_string(m_settings.port),
                                            Tcp::resolver::passive | Tcp::resolver::numeric_service, failure);
    if (!failure && !endpoints.empty()) {
        const Tcp::endpoint endpoint = *endpoints.begin();
        m_acceptor.open(endpoint.protocol(), failure);
        if (!failure) {
#ifdef _WIN32
            // No other program may bind the port while the service holds it
            // (Windows lets a socket with SO_REUSEADDR take it otherwise).
            m_acceptor.set_option(ExclusiveAddressUse(true), failure);
#else
            // A restart may bind the port its last run left in TIME_WAIT.
            m_acceptor.set_option(Tcp::acceptor::reuse_address(true), failure);
#endif
        }
        if (!failure) {
            m_acceptor.bind(endpoint, failure);
        }
        if (!failure) {
            m_acceptor.listen(net::socket_base::max_listen_connections, failure);
        }
    }
    if (failure || endpoints.empty()) {
        ErrorCode ignored;
        m_acceptor.close(ignored);
        error = "cannot listen on " + where + " (address in use, not local, or not an address)";
        return false;
    }
    m_port = m_acceptor.local_endpoint().port();
    m_running.emplace(m_io.get_executor());
    net::post(m_acceptStrand, [this] { Accept(); });
    for (size_t i = 0; i < std::max<size_t>(m_settings.workers, 1); ++i) {
        m_threads.emplace_back([this] { m_io.run(); });
    }
    return true;
}

void CHttpServer::CImpl::Accept() {
    m_acceptor.async_accept(net::make_strand(m_io), [this](const ErrorCode& failure, Tcp::socket socket) {
        OnAccepted(failure, std::move(socket));
    });
}

void CHttpServer::CImpl::OnAccepted(const ErrorCode& failure, Tcp::socket socket) {
    if (!m_acceptor.is_open()) {
        return;  // stopped
    }
    if (failure) {
        m_retry.expires_after(kAcceptRetry);
        m_retry.async_wait([this](const ErrorCode& cancelled) {
            if (!cancelled && m_acceptor.is_open()) {
                Accept();
            }
        });
        return;
    }
    if (Open(socket)) {
        Accept();
    } else {
        // The bound is reached: this one waits for room, the rest in the
        // system's listen queue, until a connection closes.
        m_held.emplace(std::move(socket));
    }
}

bool CHttpServer::CImpl::Open(Tcp::socket& socket) {
    std::shared_ptr<CHttpConnection> connection;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopping) {
            return true;  // the socket closes as it goes
        }
        if (m_connections.size() >= m_settings.workers + m_settings.waitingConnections) {
            return false;
        }
        connection = std::make_shared<CHttpConnection>(std::move(socket), m_routes, m_settings,
                                                       [this](const CHttpConnection* closed) { OnClosed(closed); });
        m_connections.emplace(connection.get(), connection);
    }
    connection->Start();
    return true;
}

void CHttpServer::CImpl::OnClosed(const CHttpConnection* connection) {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_connections.erase(connection);
    }
    net::post(m_acceptStrand, [this] {
        if (m_held && m_acceptor.is_open() && Open(*m_held)) {
            m_held.reset();
            Accept();
        }
    });
}

void CHttpServer::CImpl::Stop() {
    if (m_threads.empty()) {
        return;  // never started, or stopped before
    }
    std::vector<std::shared_ptr<CHttpConnection>> open;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        for (const auto& [key, connection] : m_connections) {
            if (std::shared_ptr<CHttpConnection> alive = connection.lock()) {
                open.push_back(std::move(alive));
            }
        }
    }
    net::post(m_acceptStrand, [this] {
        ErrorCode ignored;
        m_acceptor.close(ignored);
        m_retry.cancel();
        m_held.reset();
    });
    for (const std::shared_ptr<CHttpConnection>& connection : open) {
        connection->Stop();
    }
    open.clear();
    m_running.reset();
    // The threads return once nothing is left to do: the acceptor closed and
    // every connection answered what it had begun and closed.
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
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
