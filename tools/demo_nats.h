// The demo's router over NATS, when qvdemo runs with --router nats://…. Built
// only with the NATS parts (demo_nats.cpp); otherwise demo_nats_not_built.cpp
// answers that they are missing.
#pragma once

#include <memory>
#include <string>

#include "container/container_services.h"
#include "tools/demo_options.h"
#include "tools/demo_router.h"

namespace qvdemo {

// Whether this qvdemo was built with the NATS parts.
bool NatsDemoRouterBuilt();

// Connects to the options' router URLs (the first is the node's own server,
// the rest are for failover) with a router on the container's factory and
// log, as the node the options name, whose synchronous reply tokens wait as
// long as the demo's time-out, its messages authenticated with the keys of
// the options' key file unless none is named; null with the reason in
// `error`.
std::unique_ptr<IDemoRouter> MakeNatsDemoRouter(const DemoOptions& options, container::CContainerServices& services,
                                                std::string& error);

}  // namespace qvdemo
