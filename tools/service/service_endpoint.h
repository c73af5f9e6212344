// CServiceEndpoint: the service mode's HTTP endpoint on a running demo host:
// the admin token, the route table with the service's own routes
// (service_routes.h) and the server that serves it. Further routes (the
// metrics, the history, the page) are added through Routes() before Start.
//
// Owned by qvdemo's service mode on the main thread; the host must outlive it.
#pragma once

#include <cstdio>
#include <string>

#include "tools/demo_options.h"
#include "tools/service/admin_token.h"
#include "tools/service/http_routes.h"
#include "tools/service/http_server.h"
#include "tools/service/service_host.h"

namespace qvdemo {

class CServiceEndpoint {
public:
    CServiceEndpoint(const DemoOptions& options, IServiceHost& host);

    // The table the server serves; add routes only before Start.
    CHttpRoutes& Routes() noexcept { return m_routes; }

    // Reads the admin token (if one is configured), starts the server and
    // writes "serving http://HOST:PORT/" on one line to `announce`; false,
    // with the reason in `error`, when the token or the address cannot be had.
    bool Start(std::FILE* announce, std::string& error);
    // The port bound, once started.
    int Port() const noexcept { return m_server.Port(); }
    // Stops serving; requests being answered finish first. Idempotent.
    void Stop() { m_server.Stop(); }

private:
    const DemoOptions& m_options;
    CAdminToken m_token;
    CHttpRoutes m_routes;
    CHttpServer m_server;
};

}  // namespace qvdemo
