/*
 * Places messages in slabs of doubling length and finds them again by a running index. Make first
 * ensures that the slab for the next index exists, then claims the index and constructs the
 * message there. At repeats the same index arithmetic, and Clear relies on it to destroy the
 * messages before it frees the slabs.
 */
#include "container/message_arena.h"

#include <bit>
#include <new>

namespace container {

namespace {

CMessage* AllocateSlab(size_t length) noexcept {
    return static_cast<CMessage*>(
        ::operator new (length * sizeof(CMessage), std::align_val_t{alignof(CMessage)}, std::nothrow));
}

void FreeSlab(CMessage* slab) noexcept {
    ::operator delete (slab, std::align_val_t{alignof(CMessage)});
}

}  // namespace

// Slab 0 holds indexes 0 to 63, slab 1 holds 64 to 191. For 191, 191 / 64 + 1 is 3, whose bit
// width 2 gives slab 1; for 192 it is 4, width 3, slab 2.
size_t CMessageArena::SlabOf(size_t index) noexcept {
    return static_cast<size_t>(std::bit_width(index / kFirstSlab + 1)) - 1;
}

CMessage* CMessageArena::Make(uint64_t serial) noexcept {
    size_t index = m_size.load(std::memory_order_relaxed);
    CMessage* slab = nullptr;
    // The slab comes first, so a failed allocation leaves no claimed hole.
    do {
        // Worked out again in each round, because a failed exchange reloads the index and that may
        // lie in the next slab.
        const size_t slabIndex = SlabOf(index);
        if (slabIndex >= kSlabCount || (slab = EnsureSlab(slabIndex)) == nullptr) {
            return nullptr;
        }
    } while (!m_size.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel));
    return new (slab + (index - FirstIndexOf(SlabOf(index)))) CMessage(m_ledger, serial);
}

CMessage* CMessageArena::EnsureSlab(size_t slab) noexcept {
    CMessage* present = m_slabs[slab].load(std::memory_order_acquire);
    if (present != nullptr) {
        return present;
    }
    CMessage* made = AllocateSlab(SlabLength(slab));
    if (made == nullptr) {
        return nullptr;
    }
    // Two threads may race to install the same slab; the loser frees its own.
    if (!m_slabs[slab].compare_exchange_strong(present, made, std::memory_order_acq_rel)) {
        FreeSlab(made);
        // The failed exchange has put the winner's slab into present.
        return present;
    }
    return made;
}

CMessage* CMessageArena::At(size_t index) const noexcept {
    if (index >= Size()) {
        return nullptr;
    }
    const size_t slab = SlabOf(index);
    return m_slabs[slab].load(std::memory_order_acquire) + (index - FirstIndexOf(slab));
}

void CMessageArena::Clear() noexcept {
    const size_t size = Size();
    for (size_t i = 0; i < size; ++i) {
        At(i)->~CMessage();
    }
    for (std::atomic<CMessage*>& slab : m_slabs) {
        if (CMessage* allocated = slab.exchange(nullptr)) {
            FreeSlab(allocated);
        }
    }
    // Reset last, as At answers null for indexes not below the size and the destructor loop needs
    // it.
    m_size.store(0, std::memory_order_release);
}

}  // namespace container
