#include "bench/nats_site.h"

#include <stdexcept>

namespace bench {

bool CNatsSite::ServerFound() {
    return !container::CNatsServerProcess::Program().empty();
}

CNatsSite::CNatsSite() {
    if (!m_server.Start({}, m_error) && m_error.empty()) {
        m_error = "nats-server did not start";
    }
}

container::SNatsSettings CNatsSite::Connection(const std::string& name, bool sendAsap) const {
    container::SNatsSettings settings;
    settings.urls = m_server.ClientUrl();
    settings.name = name;
    settings.sendAsap = sendAsap;
    return settings;
}

CNatsSite& CNatsSite::Get() {
    // Destroyed at exit: the server is stopped by its process id, then the
    // client library is closed.
    static CNatsSite site;
    if (!site.m_error.empty()) {
        throw std::runtime_error(site.m_error);
    }
    return site;
}

}  // namespace bench
