// SendIDPool: a fixed stack of free send IDs.
//
// The channel holds two: the asynchronous pool gives each registering
// plug-in its send ID for as long as it stays registered; the synchronous
// pool lends one to each synchronous send for the time of its wait. Every ID
// given back is stamped with the pool's release count as its new sequence
// number, so an answer still on its way to the old ID matches nobody.
//
// The stack holds slot indexes, linked through a next-index array, under a
// head word that carries a change count and the free count beside the top
// index. The change count keeps a compare-and-swap from mistaking a head
// that was popped and pushed again for an unchanged one; the free count
// moves in the same swap as the top, so every read of it lies within
// 0..capacity and matches the stack. Allocate pops, Release pushes: from one
// thread, the next Allocate answers the ID given back last.
//
// All operations may be called from any thread at once and take no lock.
// Nothing allocates after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qv {

class SendIDPool {
public:
    // Capacity is cut to kMaxSlotIndex. When the stack cannot be allocated
    // the pool is empty (capacity 0).
    SendIDPool(int32_t requestedCapacity, bool async) noexcept;
    ~SendIDPool() = default;
    SendIDPool(const SendIDPool&) = delete;
    SendIDPool& operator=(const SendIDPool&) = delete;

    // A free send ID, now handed out; 0 when none is free.
    int32_t Allocate() noexcept;
    // Takes a handed-out send ID back under a new sequence number. False,
    // changing nothing, when no send ID is handed out. The caller gives back
    // only IDs this pool handed out, each once (so the count of IDs handed
    // out never drops below the releases under way).
    bool Release(int32_t sendId) noexcept;

    int32_t Capacity() const noexcept { return m_capacity; }
    // Capacity minus the send IDs handed out; within 0..capacity.
    int32_t Free() const noexcept { return FreeOf(m_head.load(std::memory_order_acquire)); }

private:
    struct Slot {
        std::atomic<uint32_t> next{0};  // the slot index below this one on the stack; 0 ends it
        // The ID the slot is handed out under next. Written only by the
        // holder giving it back, before the push that publishes it, and read
        // by the thread whose pop took the slot: the head's release and
        // acquire order them, so it needs no atomic of its own.
        int32_t sendId = 0;
    };
    // The head word: change count in the high half; in the low half the free
    // count above the top slot index (0: the stack is empty), 16 bits each,
    // which the largest capacity fits.
    static uint64_t Head(uint64_t changes, int32_t free, uint32_t top) noexcept {
        return changes << 32 | static_cast<uint64_t>(free) << 16 | top;
    }
    static uint64_t ChangesOf(uint64_t head) noexcept { return head >> 32; }
    static int32_t FreeOf(uint64_t head) noexcept { return static_cast<int32_t>(head >> 16 & 0xFFFF); }
    static uint32_t TopOf(uint64_t head) noexcept { return static_cast<uint32_t>(head & 0xFFFF); }
    // False, pushing nothing, when every ID is on the stack already.
    bool Push(uint32_t slotIndex) noexcept;

    std::unique_ptr<Slot[]> m_slots;  // by slot index, entry 0 unused
    int32_t m_capacity = 0;
    bool m_async;
    std::atomic<uint64_t> m_head{0};
    std::atomic<uint32_t> m_releaseCount{0};  // wraps; its low 18 bits become sequence numbers
};

}  // namespace qv
