// CHttpServer: the service endpoint's HTTP server, the one place that sees
// the HTTP library. It serves a route table (CHttpRoutes) on a loopback
// address unless another is given, with a bounded number of connections:
// `workers` are served at once and `waitingConnections` more wait for a
// worker; beyond that it stops accepting until one is free, so the rest wait
// in the system's listen queue. A client that sends nothing for the read
// time-out is dropped, a body over `maxBodyBytes` answers 413, an unknown
// path 404 and a wrong method 405, none of them reaching a handler. Nothing
// of a request is logged.
//
// Owned by the service mode. Start and Stop on one thread; handlers run on
// the server's worker threads, any number at once.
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
