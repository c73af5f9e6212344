// ShardedCounter: an event count that many threads add to at once without
// meeting on one cache line. Each thread adds to one of a fixed set of
// shards, each on a line of its own; a read sums the shards.
//
// Every Add is one relaxed atomic increment, so each event counts exactly
// once and nothing locks. A read while others add may miss increments in
// flight, as a read of one atomic would. The count wraps modulo 2^32 and
// reads as the signed value of its bits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/os/cache_line.h"

namespace qv {

class ShardedCounter {
public:
    static constexpr std::size_t kShards = 16;

    void Add() noexcept { m_shards[ShardOfThisThread()].value.fetch_add(1, std::memory_order_relaxed); }
    int32_t Load() const noexcept;
    // Sets the count, for a counter that nobody adds to at the moment.
    void Store(int32_t value) noexcept;

    // The calling thread's shard, fixed for the thread's lifetime; the
    // channel's other per-thread shards follow the same assignment.
    static std::size_t ShardOfThisThread() noexcept;

private:
    CacheLineAtomic<uint32_t> m_shards[kShards];
};

}  // namespace qv
