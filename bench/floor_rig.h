// The floor of the relay cases: the steps the channel's contract asks per
// message, done by the thinnest parts that can do them, so the channel's
// figure can be read against the limit for the same work. Router threads
// probe and note each answer and hand it to a worker over a single-producer
// ring of their own (one per router and worker, never full); each worker
// spins on its rings, notes the answer, reads the items the channel reads
// (the registration marks and the routing send ID), finds the plug-in by
// the send ID and hands the answer over; the plug-in releases it and counts
// its arrival as the channel's plug-in does.
//
// Called on the measuring thread, which it blocks until its threads are
// joined. The answers are the reference container's, in the shape the
// channel's contender uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/harness.h"

namespace bench {

// Figures: msg/s, ns/msg.
Figures FloorRelay(int32_t routers, int32_t workers, std::size_t messages);

}  // namespace bench
