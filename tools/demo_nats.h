// The demo's router over NATS, when qvdemo runs with --router nats://…. Built
// only with the NATS parts (demo_nats.cpp); otherwise demo_nats_not_built.cpp
// answers that they are missing.
#pragma once

#include <memory>
#include <string>

#include "container/container_services.h"
#include "tools/demo_router.h"

namespace qvdemo {

// Whether this qvdemo was built with the NATS parts.
bool NatsDemoRouterBuilt();

// Connects to `urls` (the first is the node's own server, the rest are for
// failover) with a router on the container's factory and log, its messages
// authenticated with the keys of `keyFile` unless it is empty; null with the
// reason in `error`.
std::unique_ptr<IDemoRouter> MakeNatsDemoRouter(const std::string& urls, const std::string& keyFile,
                                                container::CContainerServices& services, std::string& error);

}  // namespace qvdemo
