// CNatsSite: what every NATS contender of one qvbench run shares: the NATS
// client library (opened once per process) and a nats-server of the run's
// own on a free loopback port. Both start when the first NATS contender asks
// for them and stop as the program ends, so all contenders of the run talk
// to the same server.
//
// Get is called on the measuring thread.
#pragma once

#include <string>

#include "container/nats/nats_connection.h"
#include "container/nats/nats_library.h"
#include "container/nats/nats_server_process.h"

namespace bench {

class CNatsSite {
public:
    // True when the build found a nats-server program to start.
    static bool ServerFound();
    // The started site; throws std::runtime_error, on every call, when the
    // server could not be started.
    static CNatsSite& Get();

    container::CNatsLibrary& Library() noexcept { return m_library; }
    // Settings for a connection to the run's server, named so for the
    // server's monitoring.
    container::SNatsSettings Connection(const std::string& name, bool sendAsap) const;

private:
    CNatsSite();

    container::CNatsLibrary m_library;
    container::CNatsServerProcess m_server;
    std::string m_error;
};

}  // namespace bench
