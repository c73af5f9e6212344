// CEntryRing: a bounded ring of queue entries for any number of pushers and
// poppers, one link of a CEntryChain. Each cell carries a sequence number
// that says whether it waits for a pusher or a popper of which lap, so a
// push and a pop meet only on the cell they share, never on a lock.
//
// Two flags live in the push position itself, so that a push that races
// with setting one either lands in the ring before the flag or sees it,
// never in between:
// - divert sends pushers to the queue's locked path instead; the queue sets
//   it while its test switches are on, while its backlog holds entries (so
//   they keep their order) and for good once it is freed;
// - closed, set once when the chain moves on to a larger ring: the ring
//   takes no more pushes and is done once popped empty.
//
// Owned by its CEntryChain; any thread may call any operation.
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
    // The size of a chain's first ring; each further one is twice the last.
    static constexpr uint64_t kCapacity = 1024;

    enum class PushResult { kPushed, kFull, kDiverted, kClosed };

    // `capacity` is a power of two.
    explicit CEntryRing(uint64_t capacity = kCapacity);
    CEntryRing(const CEntryRing&) = delete;
    CEntryRing& operator=(const CEntryRing&) = delete;

    // kDiverted while the divert flag is set, unless `throughDivert` (the
    // queue's locked path) says to push anyway; kClosed once closed.
    PushResult TryPush(const SQueueEntry& entry, bool throughDivert) noexcept;
    // What a pop does when the oldest cell is claimed but not yet filled.
    enum class Claimed {
        kSkip,   // answers empty: that push has not happened yet, and wakes a sleeper itself
        kAwait,  // waits for it: a drained ring must hold nothing at all
    };

    // Takes the oldest entry; false when the ring is empty. Entries leave
    // in the order their pushes claimed their cells.
    bool TryPop(SQueueEntry& entry, Claimed claimed) noexcept;
    // No entry claimed and not yet popped; a hint for spinners.
    bool LooksEmpty() const noexcept;

    void SetDivert(bool divert) noexcept;
    // For good: later pushes answer kClosed. A pop that found the ring
    // empty after IsClosed answered true has seen its last entry.
    void Close() noexcept;
    bool IsClosed() const noexcept;
    uint64_t Capacity() const noexcept { return m_indexMask + 1; }

private:
    static constexpr uint64_t kDivertBit = uint64_t{1} << 63;
    static constexpr uint64_t kClosedBit = uint64_t{1} << 62;
    static constexpr uint64_t kFlagBits = kDivertBit | kClosedBit;

    struct Cell {
        std::atomic<uint64_t> sequence;
        SQueueEntry entry;
    };

    const uint64_t m_indexMask;
    std::unique_ptr<Cell[]> m_cells;
    // Pushers and poppers each on their own cache line.
    alignas(qv::kCacheLineSize) std::atomic<uint64_t> m_pushPosition{0};  // with the flag bits
    alignas(qv::kCacheLineSize) std::atomic<uint64_t> m_popPosition{0};
};

}  // namespace container
