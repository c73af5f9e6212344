// CHttpServer: the service endpoint's HTTP server, the one part (with
// CHttpConnection) that sees the HTTP library, Boost.Beast. It serves a route
// table (CHttpRoutes) on a loopback address unless another is given, with a
// bounded number of connections: `workers` requests are served at once and
// up to `workers` + `waitingConnections` connections are open, the others
// waiting for a worker or for their next request; beyond that it holds one
// more and stops accepting until one closes, so the rest wait in the system's
// listen queue. A client
// that sends nothing for the read time-out is dropped, a body over
// `maxBodyBytes` answers 413 unread, an unknown path 404 and a wrong method
// 405, none of them reaching a handler. A connection is kept for the client's
// next requests (HTTP/1.1 keep-alive), for a while and a number of requests.
// Nothing of a request is logged.
//
// Why this design: one io_context that `workers` threads run, every
// connection an asynchronous session on a strand of its own with the stream's
// deadline (tcp_stream::expires_after) as the read time-out. Asio's
// synchronous reads have no time-out on either platform, and a blocked
// accept or read cannot be woken portably by Stop; with asynchronous
// sessions the deadline, the bound and the stop are each in one place, and
// the same code serves Linux and Windows. Handlers run on those threads, so
// at most `workers` at once.
//
// Owned by the service mode. Start and Stop on one thread; handlers run on
// the server's worker threads, any number at once up to `workers`.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "tools/service/http_routes.h"

namespace qvdemo {

struct HttpServerSettings {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free one, which Port() then tells
    size_t workers = 16;
    size_t waitingConnections = 48;
    std::chrono::milliseconds readTimeout{2000};
    size_t maxBodyBytes = size_t{64} * 1024;
};

// Whether this build has the HTTP server; without it Start always fails.
bool HttpServerBuilt() noexcept;

class CHttpServer {
public:
    // The routes must outlive the server and stay unchanged while it runs.
    CHttpServer(const CHttpRoutes& routes, HttpServerSettings settings);
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Binds and starts serving; false, with the reason in `error`, when the
    // address cannot be had.
    bool Start(std::string& error);
    // The port bound, once started.
    int Port() const noexcept;
    // Stops accepting, lets the requests being served finish and waits for
    // the server's threads. Idempotent.
    void Stop();

private:
    class CImpl;
    std::unique_ptr<CImpl> m_impl;
};

}  // namespace qvdemo
