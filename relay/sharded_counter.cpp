#include "relay/sharded_counter.h"

#include "host/os/os.h"

namespace qv {

std::size_t ShardedCounter::ShardOfThisThread() noexcept {
    // Threads take the shards in turn as they first count, so a handful of
    // busy threads each get a shard of their own. A thread's value is its
    // shard plus one (0: none yet).
    static std::atomic<std::size_t> nextShard{0};
    static CORLA2::CThreadValue shardOfThread;
    const uintptr_t known = shardOfThread.Get();
    if (known != 0) {
        return static_cast<std::size_t>(known - 1);
    }
    const std::size_t shard = nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
    shardOfThread.Set(static_cast<uintptr_t>(shard) + 1);
    return shard;
}

int32_t ShardedCounter::Load() const noexcept {
    uint32_t sum = 0;
    for (const CacheLineAtomic<uint32_t>& shard : m_shards) {
        sum += shard.value.load(std::memory_order_relaxed);
    }
    return static_cast<int32_t>(sum);
}

void ShardedCounter::Store(int32_t value) noexcept {
    for (CacheLineAtomic<uint32_t>& shard : m_shards) {
        shard.value.store(0, std::memory_order_relaxed);
    }
    m_shards[0].value.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
}

}  // namespace qv
