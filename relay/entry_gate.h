// EntryGate: counts the callers inside the channel's entry points, so that
// teardown can wait until the last of them has left before it frees what
// they use, and closes the way in for good once teardown begins.
//
// A caller holds an EntryPass for the whole of its call; the pass's end is
// its last touch of the channel. Enter is one atomic increment on the
// calling thread's shard (a line of its own, as in the transfer counters),
// then one load of the closed flag; Close stores the flag and then sums the
// shards. Both pairs are sequentially consistent, so either the caller sees
// the gate closed and turns back, or teardown sees the caller inside. A pass
// enters and leaves on the same shard, so no shard ever reads below zero.
//
// Threads: Enter and Leave on any thread at once; Close and AwaitEmpty on
// the thread that tears the channel down.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/os/cache_line.h"
#include "relay/sharded_counter.h"

namespace qv {

class EntryGate {
public:
    static constexpr std::size_t kShards = ShardedCounter::kShards;

    // Counts the caller in and answers its shard; kClosed, counting
    // nothing, once the gate is closed.
    static constexpr std::size_t kClosed = kShards;
    std::size_t Enter() noexcept;
    // Counts out a caller that Enter let in on `shard`.
    void Leave(std::size_t shard) noexcept { m_shards[shard].value.fetch_sub(1, std::memory_order_release); }

    // Nobody enters from now on.
    void Close() noexcept { m_closed.store(true); }
    bool IsClosed() const noexcept { return m_closed.load(); }
    // Waits until nobody is inside, for at most `timeoutMs`; false when
    // somebody still is.
    bool AwaitEmpty(int32_t timeoutMs) const noexcept;
    // The callers inside now.
    int32_t Inside() const noexcept;

private:
    CacheLineAtomic<int32_t> m_shards[kShards];
    std::atomic<bool> m_closed{false};
};

// One caller's stay inside: entered on construction, left on destruction.
class EntryPass {
public:
    explicit EntryPass(EntryGate& gate) noexcept : m_gate(gate), m_shard(gate.Enter()) {}
    ~EntryPass() {
        if (Admitted()) {
            m_gate.Leave(m_shard);
        }
    }
    EntryPass(const EntryPass&) = delete;
    EntryPass& operator=(const EntryPass&) = delete;

    // False when the gate was closed: the caller must turn back at once.
    bool Admitted() const noexcept { return m_shard != EntryGate::kClosed; }

private:
    EntryGate& m_gate;
    const std::size_t m_shard;
};

}  // namespace qv
