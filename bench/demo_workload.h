// The demo's own workload as a contender: the demo host runs exactly what
// qvdemo runs with no options (its plug-ins, senders, workers and mix of
// asynchronous and synchronous exchanges through the reference container's
// loopback router), and its summary gives the figures: exchanges/s from the
// first send until every answer was in, and the synchronous round trip's
// p50 and p99 in microseconds.
//
// Called on the measuring thread; the host starts and joins its own threads.
#pragma once

#include <string>

#include "bench/harness.h"
#include "tools/demo_host.h"
#include "tools/demo_options.h"

namespace bench {

// Throws std::runtime_error when the demo host fails (the library cannot be
// loaded, the channel fails, or something leaked).
Figures QvDemoWorkload(const std::string& libraryPath);
// The same with other options, and the hooks around the workload (which run
// with standard output silenced, as the channel's notices are).
Figures QvDemoWorkload(const qvdemo::DemoOptions& options, const qvdemo::RunHooks& hooks);

}  // namespace bench
