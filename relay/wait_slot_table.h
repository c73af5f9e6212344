// WaitSlotTable: where a synchronous sender and the worker that brings its
// answer meet. It lends each synchronous send a send ID of its own pool and
// the wait slot of that ID's slot index (capacity + 1 slots, slot 0 unused),
// so an answer finds its slot by indexing.
//
// A send runs Lend, then Wait, then Disarm, then GiveBack; a worker runs
// Deliver. No lock: each step moves the slot's word by compare-and-swap
// (relay/sync_wait_slot.h), so the sequence check and the hand-over are
// one step, and a sender disarming its slot clears a signal that came
// after its wait timed out. A worker wakes the sender only when the word
// says it sleeps. A slot holding an answer owns it until Disarm hands it to
// the sender.
//
// ReleaseWaiters ends every wait, now and from then on (the channel has
// stopped, and no answer will come): such a wait ends signalled but without
// an answer, which the sender treats as a time-out. It raises its flag
// before it visits the slots one by one, and Lend arms a slot before it
// reads the flag, so either sees the other.
//
// Threads: Allocate and Free on the set-up thread while nothing else uses
// the table; everything else on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/message.h"
#include "relay/send_id_pool.h"
#include "relay/sync_wait_slot.h"

namespace qv {

class WaitSlotTable {
public:
    enum class Delivery {
        kHandedOver,     // the slot owns the answer now
        kStale,          // the slot has moved on to a later send, or never existed
        kNobodyWaiting,  // the send is the slot's, but its sender no longer waits
    };

    // The pool and the slots for `capacity` send IDs; false, with nothing
    // kept, when either could not be had whole.
    bool Allocate(int32_t capacity) noexcept;
    void Free() noexcept;
    bool IsAllocated() const noexcept { return m_slots != nullptr; }

    // A send ID for a new synchronous send, its slot armed before the
    // request leaves so that an answer overtaking the sender still finds it
    // waiting; 0 when every ID is lent out.
    int32_t Lend() noexcept;
    // Waits for the send's slot to be signalled (answer or release),
    // spinning first while spinning pays on this thread; false after the
    // time-out (negative: none). The signal stays until Disarm.
    bool Wait(int32_t sendId, int32_t timeoutMs) noexcept;
    // Disarms the send's slot and answers the answer it held (now the
    // caller's), or null.
    IEsbMessage* Disarm(int32_t sendId) noexcept;
    // Takes the send ID back under a new sequence number; after Disarm only.
    void GiveBack(int32_t sendId) noexcept;

    // Hands an answer to the slot of its send ID when that send still waits.
    Delivery Deliver(int32_t sendId, IEsbMessage* answer) noexcept;

    void ReleaseWaiters() noexcept;

    // Null before Allocate.
    SendIDPool* Pool() const noexcept { return m_pool.get(); }
    // For tests: the slots, 0..capacity, read only while no send runs.
    const SyncWaitSlot* Slots() const noexcept { return m_slots.get(); }

private:
    // The slot of a lent send ID.
    SyncWaitSlot& SlotOf(int32_t sendId) const noexcept;

    std::unique_ptr<SendIDPool> m_pool;
    std::unique_ptr<SyncWaitSlot[]> m_slots;
    int32_t m_capacity = 0;
    std::atomic<bool> m_waitersReleased{false};
};

}  // namespace qv
