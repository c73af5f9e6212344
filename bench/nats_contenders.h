// The request-reply contenders over NATS, all against the run's own
// nats-server (CNatsSite) and a fresh pool of in-process responders per
// repetition (CNatsResponderPool):
// - the channel through CNatsRouter, one router connection for all senders;
// - the plain C client beside it, one connection shared the same way:
//   natsConnection_Request for synchronous round trips, and for
//   asynchronous ones publishes with a reply subject "<inbox>.<sender>"
//   answered through one inbox subscription, as the router does.
// Both send the same wire form to the same responders.
//
// Built with the NATS client (nats_client_peers.cpp, qv_nats_contenders.cpp);
// without it nats_not_built.cpp stands in, NatsMeasurable is false and the
// run plan lists them as not built.
//
// Each call is one repetition, run on the measuring thread; it throws
// std::runtime_error when the server or a connection cannot be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/harness.h"
#include "container/channel_library.h"

namespace bench {

struct NatsShape {
    int32_t senders = 1;
    int32_t outstanding = 1;  // asynchronous requests in flight per sender
    int32_t responders = 1;
    int32_t workers = 1;   // the channel's
    bool sendAsap = true;  // for the requesters' and the responders' connections
    // Non-empty: the channel's router and its responders authenticate every
    // message with this deployment key file; the plain client never does.
    std::string keyFile;
};

// Synchronous: each sender waits for its answer. Figures: rt/s, p50/p99/p99.9 us.
Figures QvNatsSync(const container::CChannelLibrary& library, const NatsShape& shape, std::size_t roundTrips);
Figures NatsClientSync(const NatsShape& shape, std::size_t roundTrips);
// Asynchronous: each sender keeps up to `outstanding` requests in flight.
// Figure: rt/s.
Figures QvNatsAsync(const container::CChannelLibrary& library, const NatsShape& shape, std::size_t roundTrips);
Figures NatsClientAsync(const NatsShape& shape, std::size_t roundTrips);

// True when these contenders can run: the client was built in and the build
// found a nats-server to start.
bool NatsMeasurable();
// "NATS client <version>", or why the NATS contenders are not built.
std::string NatsText();

}  // namespace bench
