// The peers measured beside the channel, in the channel's shapes:
// - push/pull: `producers` threads spread messages over `consumers` threads,
//   each producer in turn over every consumer. Figure: msg/s.
// - request/reply: `requesters` threads each send a request and block until
//   its reply; `responders` threads answer. Figures: rt/s, p50/p99/p99.9 us.
// The ZeroMQ peers (inproc PUSH/PULL, REQ/REP) are measured when the
// benchmark was built with libzmq (zmq_peers.cpp); without it
// zmq_peers_not_built.cpp stands in, the run plan lists them as not built
// and never calls them. The lock-free queue peer likewise needs the
// header-only concurrentqueue library (lock_free_queue_peers.cpp, or
// lock_free_queue_not_built.cpp without it). The build defines
// QV_BENCH_WITH_ZMQ and QV_BENCH_WITH_LOCK_FREE_QUEUE as 1 or 0.
//
// Each call is one repetition: it builds its sockets or queues, starts and
// joins its threads on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/harness.h"

namespace bench {

Figures MutexQueuePushPull(int32_t producers, int32_t consumers, std::size_t messages);
Figures MutexQueueRequestReply(int32_t requesters, int32_t responders, std::size_t roundTrips);

// Push/pull through a lock-free blocking queue per consumer: the practical
// limit of a cross-thread hand-off on this machine.
inline constexpr bool kHaveLockFreeQueue = QV_BENCH_WITH_LOCK_FREE_QUEUE == 1;
Figures LockFreeQueuePushPull(int32_t producers, int32_t consumers, std::size_t messages);

// Two threads hand a counter back and forth through std::atomic wait and
// notify: the practical limit of a blocking wake across threads.
Figures AtomicPingPong(std::size_t roundTrips);

inline constexpr bool kHaveZmq = QV_BENCH_WITH_ZMQ == 1;
Figures ZmqPushPull(int32_t producers, int32_t consumers, std::size_t messages);
Figures ZmqRequestReply(int32_t requesters, int32_t responders, std::size_t roundTrips);
std::string ZmqVersion();

}  // namespace bench
