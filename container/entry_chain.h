// CEntryChain: one pushing thread's lane of a CMsgQueue (threads beyond the
// queue's lane count share lanes), an unbounded FIFO made of lock-free
// rings. When its last ring is full the queue's locked path adds one twice
// as large and closes the full one; poppers drain each ring before they
// move on to the next, so entries leave in the order their pushes claimed
// their cells. A lane that has once reached its working depth pushes and
// pops without a lock or the heap.
//
// Rings that the poppers have left stay allocated until the chain goes, so
// a popper that still reads one never reads freed memory.
//
// Owned by its CMsgQueue. Any thread may push or pop; Grow and SetDivert
// run under the queue's lock only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "container/entry_ring.h"
#include "container/queue_entry.h"
#include "host/os/cache_line.h"

namespace container {

class CEntryChain {
public:
    using PushResult = CEntryRing::PushResult;

    CEntryChain() = default;
    CEntryChain(const CEntryChain&) = delete;
    CEntryChain& operator=(const CEntryChain&) = delete;

    // Into the last ring; kFull also before the first ring is made.
    PushResult TryPush(const SQueueEntry& entry, bool throughDivert) noexcept;
    // Adds a ring twice the size of the last one (the first of
    // CEntryRing::kCapacity), diverted when `divert`, and closes the last
    // one; false when memory runs out.
    bool Grow(bool divert) noexcept;
    // The oldest entry; false when the chain is empty. A closed ring is
    // always drained with Claimed::kAwait before the pop moves on.
    bool TryPop(SQueueEntry& entry, CEntryRing::Claimed claimed) noexcept;
    // A hint for spinners, as CEntryRing::LooksEmpty.
    bool LooksEmpty() const noexcept;
    void SetDivert(bool divert) noexcept;

    // Messages (not null entries) the queue took through this lane, counted
    // by their pushers after the push.
    void CountMessage() noexcept { m_messages.fetch_add(1, std::memory_order_relaxed); }
    int64_t Messages() const noexcept { return m_messages.load(std::memory_order_relaxed); }

private:
    struct Link {
        explicit Link(uint64_t capacity) : ring(capacity) {}
        CEntryRing ring;
        std::atomic<Link*> next{nullptr};  // set before the ring is closed
    };

    // Read by poppers only, moved on when a closed ring is drained.
    alignas(qv::kCacheLineSize) std::atomic<Link*> m_head{nullptr};
    // Read by pushers: the ring they push into, and what they count.
    alignas(qv::kCacheLineSize) std::atomic<Link*> m_tail{nullptr};
    std::atomic<int64_t> m_messages{0};
    // Doublings from the first ring before the index of a cell would not
    // fit: more than memory holds.
    static constexpr std::size_t kMaxLinks = 48;

    // Every ring, oldest first; changed by Grow only.
    alignas(qv::kCacheLineSize) std::array<std::unique_ptr<Link>, kMaxLinks> m_links;
    std::size_t m_linkCount = 0;
};

}  // namespace container
