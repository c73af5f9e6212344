// CMessageArena: the storage of a ledger's messages. Messages are made in
// slabs that double in size, so keeping every message ever made costs one
// heap allocation per slab instead of one per message, and making one takes
// no lock: a slot is claimed by compare-and-swap, a missing slab is
// installed the same way.
//
// Owned by its CMessageLedger. Make may run on any thread at once; At and
// Size see the messages whose Make has returned; Clear must not overlap any
// other call.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "container/message.h"

namespace container {

class CMessageArena {
public:
    explicit CMessageArena(CMessageLedger& ledger) noexcept : m_ledger(ledger) {}
    ~CMessageArena() { Clear(); }
    CMessageArena(const CMessageArena&) = delete;
    CMessageArena& operator=(const CMessageArena&) = delete;

    // A new message in the next slot; null when its slab cannot be allocated.
    CMessage* Make(uint64_t serial) noexcept;
    // Messages made since the last Clear; the i-th in order of their slots.
    size_t Size() const noexcept { return m_size.load(std::memory_order_acquire); }
    CMessage* At(size_t index) const noexcept;
    // Destroys every message and frees the slabs.
    void Clear() noexcept;

private:
    static constexpr size_t kFirstSlab = 64;  // messages; each slab doubles
    static constexpr size_t kSlabCount = 40;

    static size_t SlabOf(size_t index) noexcept;
    static size_t FirstIndexOf(size_t slab) noexcept { return kFirstSlab * ((size_t{1} << slab) - 1); }
    static size_t SlabLength(size_t slab) noexcept { return kFirstSlab << slab; }
    // The slab, allocated when missing; null when it cannot be.
    CMessage* EnsureSlab(size_t slab) noexcept;

    CMessageLedger& m_ledger;
    std::array<std::atomic<CMessage*>, kSlabCount> m_slabs{};
    std::atomic<size_t> m_size{0};
};

}  // namespace container
