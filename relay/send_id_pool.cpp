#include "relay/send_id_pool.h"

#include <algorithm>
#include <new>

#include "core/as_index.h"
#include "relay/send_id.h"

namespace qv {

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
        slot.sendId.store(MakeSendId(static_cast<uint32_t>(i), 0, m_async), std::memory_order_relaxed);
        slot.next.store(i < m_capacity ? static_cast<uint32_t>(i + 1) : 0, std::memory_order_relaxed);
    }
    m_head.store(Head(0, m_capacity > 0 ? 1 : 0), std::memory_order_release);
}

int32_t SendIDPool::Allocate() noexcept {
    uint64_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
        const auto top = static_cast<uint32_t>(head);
        if (top == 0) {
            return 0;
        }
        // Read before the swap: should another thread take `top` first, the
        // change count makes the swap fail and this value is not used.
        const uint32_t below = m_slots[top].next.load(std::memory_order_relaxed);
        if (m_head.compare_exchange_weak(head, Head((head >> 32) + 1, below), std::memory_order_acquire,
                                         std::memory_order_acquire)) {
            m_handedOut.fetch_add(1, std::memory_order_acq_rel);
            return m_slots[top].sendId.load(std::memory_order_relaxed);
        }
    }
}

bool SendIDPool::Release(int32_t sendId) noexcept {
    if (m_handedOut.load(std::memory_order_acquire) <= 0) {
        return false;
    }
    // The first release of a pool stamps sequence number 1.
    const uint32_t sequence = m_releaseCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint32_t slotIndex = SlotIndexOf(sendId);
    m_slots[slotIndex].sendId.store(MakeSendId(slotIndex, sequence, m_async), std::memory_order_relaxed);
    Push(slotIndex);
    // Counted back last: once Free() shows every ID back, no Release is
    // still using the pool.
    m_handedOut.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

void SendIDPool::Push(uint32_t slotIndex) noexcept {
    uint64_t head = m_head.load(std::memory_order_relaxed);
    do {
        m_slots[slotIndex].next.store(static_cast<uint32_t>(head), std::memory_order_relaxed);
        // Release: whoever pops the slot sees its new send ID and link.
    } while (!m_head.compare_exchange_weak(head, Head((head >> 32) + 1, slotIndex), std::memory_order_release,
                                           std::memory_order_relaxed));
}

}  // namespace qv
