#include "relay/wait_slot_table.h"

#include <new>

#include "core/as_index.h"
#include "relay/send_id.h"

namespace qv {

bool WaitSlotTable::Allocate(int32_t capacity) noexcept {
    m_pool.reset(new (std::nothrow) SendIDPool(capacity, false));
    m_slots.reset(new (std::nothrow) SyncWaitSlot[static_cast<std::size_t>(capacity) + 1]);
    // A pool whose ID stack could not be had is empty: no synchronous send
    // could ever run, so that is a failure too.
    if (!m_pool || m_pool->Capacity() != capacity || !m_slots) {
        Free();
        return false;
    }
    m_capacity = capacity;
    return true;
}

void WaitSlotTable::Free() noexcept {
    m_slots.reset();
    m_pool.reset();
    m_capacity = 0;
}

SyncWaitSlot& WaitSlotTable::SlotOf(int32_t sendId) const noexcept {
    return m_slots[SlotIndexOf(sendId)];
}

int32_t WaitSlotTable::Lend() noexcept {
    const int32_t sendId = m_pool->Allocate();
    if (sendId == 0) {
        return 0;
    }
    SyncWaitSlot& slot = SlotOf(sendId);
    CORLA2::CAutoMutex guard(slot.m_lock);
    const bool released = m_waitersReleased.load();
    slot.m_sendId = sendId;
    slot.m_waiting = !released;
    if (released) {
        slot.m_event.Set();  // no worker will deliver an answer any more
    }
    return sendId;
}

bool WaitSlotTable::Wait(int32_t sendId, int32_t timeoutMs) noexcept {
    return SlotOf(sendId).m_event.Wait(timeoutMs) == CORLA2::EVENT_SIGNALED;
}

IEsbMessage* WaitSlotTable::Disarm(int32_t sendId) noexcept {
    SyncWaitSlot& slot = SlotOf(sendId);
    CORLA2::CAutoMutex guard(slot.m_lock);
    IEsbMessage* answer = slot.m_answer;
    slot.m_answer = nullptr;
    if (!slot.m_waiting) {
        // Somebody signalled the slot (an answer, or the release); the
        // signal may still be pending when the wait timed out first.
        slot.m_event.Reset();
    }
    slot.m_waiting = false;
    return answer;
}

void WaitSlotTable::GiveBack(int32_t sendId) noexcept {
    // Only a slot left empty may be lent again, under a new sequence number.
    m_pool->Release(sendId);
}

WaitSlotTable::Delivery WaitSlotTable::Deliver(int32_t sendId, IEsbMessage* answer) noexcept {
    const uint32_t slotIndex = SlotIndexOf(sendId);
    if (!m_slots || slotIndex > static_cast<uint32_t>(m_capacity)) {
        return Delivery::kStale;
    }
    SyncWaitSlot& slot = m_slots[slotIndex];
    CORLA2::CAutoMutex guard(slot.m_lock);
    if (slot.m_sendId != sendId) {
        return Delivery::kStale;
    }
    if (!slot.m_waiting) {
        return Delivery::kNobodyWaiting;
    }
    slot.m_answer = answer;
    slot.m_waiting = false;
    slot.m_event.Set();
    return Delivery::kHandedOver;
}

void WaitSlotTable::ReleaseWaiters() noexcept {
    m_waitersReleased.store(true);
    if (!m_slots) {
        return;
    }
    for (int32_t i = 1; i <= m_capacity; ++i) {
        SyncWaitSlot& slot = m_slots[AsIndex(i)];
        CORLA2::CAutoMutex guard(slot.m_lock);
        if (slot.m_waiting) {
            slot.m_waiting = false;
            slot.m_event.Set();
        }
    }
}

}  // namespace qv
