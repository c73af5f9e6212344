/*
 * Ties the admin token, the routes and the HTTP server together: the constructor fills the table,
 * then Start loads the token, starts the server and announces the address.
 */
#include "tools/service/service_endpoint.h"

#include "tools/service/service_routes.h"

namespace qvdemo {

namespace {

HttpServerSettings ServerSettings(const DemoOptions& options) {
    HttpServerSettings settings;
    settings.host = options.serveHost;
    settings.port = options.servePort;
    return settings;
}

// A host that is an IPv6 address goes in brackets in a URL.
std::string UrlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

CServiceEndpoint::CServiceEndpoint(const DemoOptions& options, IServiceHost& host)
    : m_options(options), m_server(m_routes, ServerSettings(options)) {
    AddServiceRoutes(m_routes, host, m_token);
}

bool CServiceEndpoint::Start(std::FILE* announce, std::string& error) {
    // Comes before the server starts, so that a token file that fails to load leaves no port open.
    if (!m_options.adminTokenFile.empty() && !m_token.Load(m_options.adminTokenFile, error)) {
        return false;
    }
    if (!m_server.Start(error)) {
        return false;
    }
    // The server's port, since the option may be 0 for a free one; the flush gets the line out at
    // once even to a pipe.
    std::fprintf(announce, "serving http://%s:%d/\n", UrlHost(m_options.serveHost).c_str(), m_server.Port());
    std::fflush(announce);
    return true;
}

}  // namespace qvdemo
