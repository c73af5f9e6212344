// CEntryRing: the lock-free part of CMsgQueue, a bounded ring of entries for
// any number of pushers and poppers. Each cell carries a sequence number
// that says whether it waits for a pusher or a popper of which lap, so a
// push and a pop meet only on the cell they share, never on a lock.
//
// A divert flag, kept in the push position itself, sends pushers to the
// queue's locked path instead: a push that races with setting the flag
// either lands in the ring before the flag or sees it, never in between.
// The queue sets it while its test switches are on, while its backlog holds
// entries (so they keep their order) and for good once it is freed.
//
// Owned by its CMsgQueue; any thread may call any operation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "container/queue_entry.h"
#include "host/os/cache_line.h"

namespace container {

class CEntryRing {
public:
    static constexpr uint64_t kCapacity = 1024;

    enum class PushResult { kPushed, kFull, kDiverted };

    CEntryRing();
    CEntryRing(const CEntryRing&) = delete;
    CEntryRing& operator=(const CEntryRing&) = delete;

    // kDiverted while the divert flag is set, unless `throughDivert` (the
    // queue's locked path) says to push anyway.
    PushResult TryPush(const SQueueEntry& entry, bool throughDivert) noexcept;
    // Takes the oldest entry; false when the ring is empty. An entry whose
    // push has begun is waited for, so entries leave in the order their
    // pushes claimed their cells.
    bool TryPop(SQueueEntry& entry) noexcept;
    // No entry claimed and not yet popped; a hint for spinners.
    bool LooksEmpty() const noexcept;

    void SetDivert(bool divert) noexcept;

private:
    static constexpr uint64_t kDivertBit = uint64_t{1} << 63;
    static constexpr uint64_t kIndexMask = kCapacity - 1;
    static_assert((kCapacity & kIndexMask) == 0, "the capacity is a power of two");

    struct Cell {
        std::atomic<uint64_t> sequence;
        SQueueEntry entry;
    };

    std::unique_ptr<Cell[]> m_cells;
    // Pushers and poppers each on their own cache line.
    alignas(qv::kCacheLineSize) std::atomic<uint64_t> m_pushPosition{0};  // with kDivertBit
    alignas(qv::kCacheLineSize) std::atomic<uint64_t> m_popPosition{0};
};

}  // namespace container
