#include "relay/send_id_pool.h"

#include <algorithm>
#include <new>

#include "core/as_index.h"
#include "relay/send_id.h"

namespace qv {

static_assert(kMaxSlotIndex <= 0xFFFF, "the free count and the top slot index share the head word's low half");

SendIDPool::SendIDPool(int32_t requestedCapacity, bool async) noexcept : m_async(async) {
    const int32_t capacity = std::clamp(requestedCapacity, 0, kMaxSlotIndex);
    m_slots.reset(new (std::nothrow) Slot[AsIndex(capacity) + 1]);
    if (!m_slots) {
        return;  // capacity stays 0: Allocate always answers 0
    }
    m_capacity = capacity;
    // A new pool hands out slot indexes 1, 2, 3... with sequence number 0:
    // slot 1 on top, each above the next.
    for (int32_t i = 1; i <= m_capacity; ++i) {
        Slot& slot = m_slots[AsIndex(i)];
        slot.sendId = MakeSendId(static_cast<uint32_t>(i), 0, m_async);
        slot.next.store(i < m_capacity ? static_cast<uint32_t>(i + 1) : 0, std::memory_order_relaxed);
    }
    m_head.store(Head(0, m_capacity, m_capacity > 0 ? 1 : 0), std::memory_order_release);
}

int32_t SendIDPool::Allocate() noexcept {
    uint64_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t top = TopOf(head);
        if (top == 0) {
            return 0;
        }
        // Read before the swap: should another thread take `top` first, the
        // change count makes the swap fail and this value is not used.
        const uint32_t below = m_slots[top].next.load(std::memory_order_relaxed);
        if (m_head.compare_exchange_weak(head, Head(ChangesOf(head) + 1, FreeOf(head) - 1, below),
                                         std::memory_order_acquire, std::memory_order_acquire)) {
            return m_slots[top].sendId;
        }
    }
}

bool SendIDPool::Release(int32_t sendId) noexcept {
    const uint32_t slotIndex = SlotIndexOf(sendId);
    // An ID no pool of this capacity hands out would index beyond the slots.
    if (slotIndex == 0 || slotIndex > static_cast<uint32_t>(m_capacity) || Free() >= m_capacity) {
        return false;
    }
    // The first release of a pool stamps sequence number 1.
    const uint32_t sequence = m_releaseCount.fetch_add(1, std::memory_order_relaxed) + 1;
    m_slots[slotIndex].sendId = MakeSendId(slotIndex, sequence, m_async);
    return Push(slotIndex);
}

bool SendIDPool::Push(uint32_t slotIndex) noexcept {
    uint64_t head = m_head.load(std::memory_order_relaxed);
    do {
        // Only an ID given back twice finds every ID on the stack already.
        if (FreeOf(head) >= m_capacity) {
            return false;
        }
        m_slots[slotIndex].next.store(TopOf(head), std::memory_order_relaxed);
        // Release: whoever pops the slot sees its new send ID and link.
    } while (!m_head.compare_exchange_weak(head, Head(ChangesOf(head) + 1, FreeOf(head) + 1, slotIndex),
                                           std::memory_order_release, std::memory_order_relaxed));
    return true;
}

}  // namespace qv
