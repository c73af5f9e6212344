// IServiceHost: what the service endpoint's handlers may ask of the running
// demo host. Every table is read through the channel's management interface
// at the moment of the call, as a container's console reads it; only
// SwitchTrace calls one of the two functions that switch tracing.
//
// Implemented by CDemoHost, valid from ServiceHooks::started until
// ServiceHooks::stopping returns; every operation may be called from any
// thread, any number at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/container_services.h"
#include "tools/demo_report.h"
#include "tools/demo_router.h"

namespace qvdemo {

class IServiceHost {
public:
    virtual ~IServiceHost() = default;

    // The channel's status; STATUS_READY once the router answered its registration.
    virtual int32_t ChannelStatus() const = 0;
    // Whether the router can carry requests now (the loopback always; NATS
    // while connected to a server).
    virtual bool RouterConnected() const = 0;

    // Every management function that only reads, called now, by function number.
    virtual std::vector<ManagementTable> ReadOnlyTables() = 0;
    // The one of them with this name (as the function list names it); none
    // when no function that only reads has that name.
    virtual std::optional<ManagementTable> ReadOnlyTable(const std::string& name) = 0;
    // Switches both trace points on or off; the switching function's answer.
    virtual ManagementTable SwitchTrace(bool on) = 0;

    // The container's services: the message ledger (Ledger().Live()), the
    // log, the factory's queue counts.
    virtual const container::CContainerServices& Services() const = 0;
    // The router: its transport's counts (Describe), answers pushed.
    virtual const IDemoRouter& Router() const = 0;
};

}  // namespace qvdemo
