// The channel's contenders: each builds a fresh rig (CChannelRig), runs one
// repetition of its workload through the loaded library and answers its
// figures. Messages that stand for the router's answers or the plug-ins'
// requests are made before the clock starts.
//
// Called on the measuring thread; each starts and joins its own threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/channel_rig.h"
#include "bench/harness.h"
#include "container/channel_library.h"

namespace bench {

// Inbound relay: `routers` threads play the router and call PushMsg with
// answers for `plugins` registered plug-ins (spread over them in turn);
// `workers` deliver them to OnReceive. Figures: msg/s, ns/msg.
struct RelayShape {
    int32_t routers = 1;
    int32_t workers = 1;
    int32_t plugins = 1;
    int32_t capacity = 1000;
};
Figures QvRelay(const container::CChannelLibrary& library, const RelayShape& shape, std::size_t messages);

// Asynchronous round trip: one registered plug-in per sender thread calls
// ASYSend; answers come back through `router` to OnReceive. Figure: msg/s.
Figures QvAsyncRoundTrip(const container::CChannelLibrary& library, int32_t senders, int32_t workers, RigRouter router,
                         std::size_t messages);

// Synchronous round trip: `senders` threads call SYNSendRecvMsg one after
// the other. Figures: rt/s, p50/p99/p99.9 us, ns/rt.
struct SyncShape {
    int32_t senders = 1;
    int32_t workers = 1;
    int32_t capacity = 1000;
    RigRouter router = RigRouter::kEcho;
};
// A plugged router, when given, is used instead of `shape.router`.
Figures QvSyncRoundTrip(const container::CChannelLibrary& library, const SyncShape& shape, std::size_t roundTrips,
                        const PluggedRouterMaker& plugged = {});

// Heap allocations per message along one path, counted in a window after a
// warm-up: "channel" those made by the library's code, "total" every one in
// the process meanwhile (reference container included).
enum class AllocationPath {
    kRelay,           // PushMsg to OnReceive
    kAsyncReference,  // ASYSend through the reference router to OnReceive
    kSyncEcho,        // SYNSendRecvMsg through the echo router
    kSyncReference,   // SYNSendRecvMsg through the reference router
};
Figures QvAllocations(const container::CChannelLibrary& library, AllocationPath path, std::size_t messages);

// The counter's own check: a registration allocates one map entry inside
// the library, which must be counted as the library's.
Figures QvCounterCheck(const container::CChannelLibrary& library);

}  // namespace bench
