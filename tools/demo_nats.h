// CDemoNats: the demo's NATS router, when qvdemo runs with --router nats://….
// It owns the client library's process-wide state (once, for the demo) and a
// CNatsRouter on the container's factory and log. Built only with the NATS
// parts; otherwise demo_nats_not_built.cpp answers that it is missing.
//
// Owned by the demo host and used from its main thread; Router() is handed
// to the channel, which calls it from its own threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container/container_services.h"
#include "host/services.h"

namespace qvdemo {

class CDemoNats {
public:
    // Whether this qvdemo was built with the NATS parts.
    static bool Built();

    CDemoNats();
    ~CDemoNats();
    CDemoNats(const CDemoNats&) = delete;
    CDemoNats& operator=(const CDemoNats&) = delete;

    // Connects to `urls`; false with the reason in `error`.
    bool Start(const std::string& urls, container::CContainerServices& services, std::string& error);
    IRouter* Router();
    // Requests the router accepted and answers whose fate is known (pushed,
    // refused by the channel, undecodable, no responder, dropped), both
    // counting the registration.
    int64_t Accepted() const;
    int64_t Settled() const;
    int64_t Pushed() const;
    // Stops pushing answers; the channel may go after this.
    void Close();
    // The router's counters by report name, and the server in use.
    std::vector<std::pair<std::string, int64_t>> Counts() const;
    std::string ConnectedUrl() const;

private:
    struct SParts;
    std::unique_ptr<SParts> m_parts;
};

}  // namespace qvdemo
