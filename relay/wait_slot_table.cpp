#include "relay/wait_slot_table.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "core/as_index.h"
#include "host/os/os.h"
#include "host/os/spin_wait.h"
#include "relay/send_id.h"

namespace qv {

namespace {

using namespace slot_word;

// How long a sender spins for its answer before it sleeps: a little longer
// than the system's own wake-up latency, short against any time-out.
constexpr auto kAnswerSpinWindow = std::chrono::microseconds(20);

// With `word` as last seen, notes the sender asleep on it and sleeps, at
// most `timeoutMs`; returns the word as it is afterwards.
uint32_t SleepOnWord(std::atomic<uint32_t>& slotWord, uint32_t word, int32_t timeoutMs) noexcept {
    if ((word & kSleeper) == 0 && !slotWord.compare_exchange_strong(word, word | kSleeper, std::memory_order_acq_rel)) {
        return word;  // it moved meanwhile: look again first
    }
    CORLA2::WaitOnWord(slotWord, word | kSleeper, timeoutMs);
    return slotWord.load(std::memory_order_acquire);
}

}  // namespace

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
    // Armed before the flag is read, and the release raises the flag before
    // it visits the slots, all sequentially consistent: either this sees
    // the flag or the release sees the slot armed.
    slot.m_word.store(Make(sendId, kArmed));
    if (m_waitersReleased.load()) {
        uint32_t armed = Make(sendId, kArmed);
        slot.m_word.compare_exchange_strong(armed, Make(sendId, kReleased));  // no worker will answer any more
    }
    return sendId;
}

bool WaitSlotTable::Wait(int32_t sendId, int32_t timeoutMs) noexcept {
    SyncWaitSlot& slot = SlotOf(sendId);
    std::atomic<uint32_t>& slotWord = slot.m_word;
    const auto ended = [&slotWord] { return HasEndedWait(slotWord.load(std::memory_order_acquire)); };
    if (ended()) {
        return true;
    }
    if (timeoutMs == 0) {
        return false;
    }
    // An answer due within microseconds is cheaper to wait for awake than
    // asleep: a wake-up costs the worker a system call and this thread the
    // scheduler's latency.
    if (slot.m_spin.Spin(kAnswerSpinWindow, ended)) {
        return true;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    uint32_t word = slotWord.load(std::memory_order_acquire);
    for (;;) {
        if (HasEndedWait(word)) {
            return true;
        }
        int32_t leftMs = -1;  // no limit
        if (timeoutMs > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            leftMs = static_cast<int32_t>(left);  // at most timeoutMs
        }
        word = SleepOnWord(slotWord, word, leftMs);
    }
}

IEsbMessage* WaitSlotTable::Disarm(int32_t sendId) noexcept {
    SyncWaitSlot& slot = SlotOf(sendId);
    uint32_t word = slot.m_word.load(std::memory_order_acquire);
    for (;;) {
        if (PhaseOf(word) == kClaimed) {
            // A worker is writing the answer in: a few instructions, unless
            // it was preempted, so this sleeps as a wait does until it is done.
            word = SleepOnWord(slot.m_word, word, -1);
            continue;
        }
        // Whatever signalled the slot (an answer, or the release) is cleared
        // with it, also when it came after the wait timed out.
        if (slot.m_word.compare_exchange_weak(word, Make(sendId, kIdle), std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
            break;
        }
    }
    if (PhaseOf(word) != kAnswered) {
        return nullptr;
    }
    IEsbMessage* answer = slot.m_answer.load(std::memory_order_relaxed);
    slot.m_answer.store(nullptr, std::memory_order_relaxed);
    return answer;
}

void WaitSlotTable::GiveBack(int32_t sendId) noexcept {
    // Only a slot left idle may be lent again, under a new sequence number.
    m_pool->Release(sendId);
}

WaitSlotTable::Delivery WaitSlotTable::Deliver(int32_t sendId, IEsbMessage* answer) noexcept {
    const uint32_t slotIndex = SlotIndexOf(sendId);
    if (!m_slots || slotIndex > static_cast<uint32_t>(m_capacity)) {
        return Delivery::kStale;
    }
    SyncWaitSlot& slot = m_slots[slotIndex];
    // The sequence check and the claim are one compare-and-swap: a slot
    // lent again meanwhile carries another sequence number, and fails it.
    uint32_t word = slot.m_word.load(std::memory_order_acquire);
    do {
        if (!IsOfSend(word, sendId)) {
            return Delivery::kStale;
        }
        if (PhaseOf(word) != kArmed) {
            return Delivery::kNobodyWaiting;
        }
    } while (!slot.m_word.compare_exchange_weak(word, (word & kSleeper) | Make(sendId, kClaimed),
                                                std::memory_order_acquire, std::memory_order_acquire));
    slot.m_answer.store(answer, std::memory_order_relaxed);
    // The sender may have gone to sleep while the slot was claimed: the
    // exchange sees its note.
    const uint32_t claimed = slot.m_word.exchange(Make(sendId, kAnswered), std::memory_order_acq_rel);
    if ((claimed & kSleeper) != 0) {
        CORLA2::WakeOneOnWord(slot.m_word);
    }
    return Delivery::kHandedOver;
}

void WaitSlotTable::ReleaseWaiters() noexcept {
    m_waitersReleased.store(true);
    if (!m_slots) {
        return;
    }
    for (int32_t i = 1; i <= m_capacity; ++i) {
        std::atomic<uint32_t>& slotWord = m_slots[AsIndex(i)].m_word;
        uint32_t word = slotWord.load();
        // A claimed slot is about to be answered, which ends its wait too.
        while (PhaseOf(word) == kArmed) {
            if (slotWord.compare_exchange_weak(word, (word & kSendMask) | kReleased)) {
                if ((word & kSleeper) != 0) {
                    CORLA2::WakeOneOnWord(slotWord);
                }
                break;
            }
        }
    }
}

}  // namespace qv
