// CMessageRecycler: the ledger's recycling of ended messages. An ended
// message first waits in a quarantine ring until `quarantine` later ones
// have ended, so a late use of it is still caught; then it waits in a free
// list for Take to hand it out again.
//
// Nothing here takes a shared lock per message: the ring is entered by
// taking a ticket (one atomic add), and the free lists are kept per shard
// of threads, each with its own lock. A thread gives its freed messages to
// a shared pool in batches and takes a batch from it when its own run out,
// so threads that end more messages than they make feed those that make
// more, at one pool lock per batch.
//
// Owned by its CMessageLedger; the messages belong to the ledger's arena.
// Start runs once before any Retire; Clear must not overlap other calls;
// Retire and Take may run on any threads at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "container/message.h"
#include "container/mutex.h"
#include "host/os/cache_line.h"

namespace container {

class CMessageRecycler {
public:
    // Throws std::bad_alloc when the quarantine ring cannot be allocated.
    void Start(size_t quarantine);
    bool Started() const noexcept { return m_length != 0; }
    // `message` has ended: it enters the quarantine, and the message it
    // pushes out becomes renewable.
    void Retire(CMessage& message) noexcept;
    // A renewable message, or null when none is.
    CMessage* Take() noexcept;
    // Forgets every message (they stay in the arena) and empties the ring.
    void Clear() noexcept;

private:
    static constexpr size_t kShardCount = 16;
    static constexpr size_t kBatch = 256;

    struct Slot {
        // The ticket allowed to use the slot next: a ticket waits for the
        // one a ring's length before it to leave its message here.
        std::atomic<uint64_t> turn{0};
        CMessage* message = nullptr;
    };
    struct alignas(qv::kCacheLineSize) Shard {
        CMutex lock;
        CMessage* taking = nullptr;                       // Take pops from here
        CMessage* filling QV_GUARDED_BY(lock) = nullptr;  // freed messages gather here
        size_t fillingCount QV_GUARDED_BY(lock) = 0;
    };

    Shard& ShardOfThisThread() noexcept;
    void Free(CMessage& message) noexcept;
    // Puts a chain (linked through m_nextFree) into the pool.
    void GiveToPool(CMessage* chain) noexcept;

    std::unique_ptr<Slot[]> m_ring;
    size_t m_length = 0;
    alignas(qv::kCacheLineSize) std::atomic<uint64_t> m_nextTicket{0};
    std::array<Shard, kShardCount> m_shards;
    CMutex m_poolLock;
    CMessage* m_poolChains QV_GUARDED_BY(m_poolLock) = nullptr;  // chain heads, linked through m_nextChain
};

}  // namespace container
