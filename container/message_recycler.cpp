/*
 * Passes each ended message through a ring slot into a shard's list of freed messages, from which
 * Take hands it out again, directly or by way of the pool. The lists are linked through fields of
 * the messages themselves, so linking one needs no allocation. A shard lock and the pool lock are
 * never held together, which leaves no lock order to get wrong.
 */
#include "container/message_recycler.h"

#include <thread>

#include "container/thread_ticket.h"
#include "host/os/spin_wait.h"

namespace container {

namespace {
// A ticket whose slot is still being left by the ticket a lap before spins
// this often before yielding to let that thread finish.
constexpr uint32_t kSpinsBeforeYield = 64;
}  // namespace

void CMessageRecycler::Start(size_t quarantine) {
    // A quarantine of 0 still gets one slot: Retire needs a non-zero divisor, and a message then
    // waits for the next one to be retired.
    const size_t length = quarantine > 0 ? quarantine : 1;
    m_ring = std::make_unique<Slot[]>(length);
    for (size_t i = 0; i < length; ++i) {
        m_ring[i].turn.store(i, std::memory_order_relaxed);
    }
    // Set last, so a failed allocation does not make Started report true.
    m_length = length;
}

void CMessageRecycler::Retire(CMessage& message) noexcept {
    const uint64_t ticket = m_nextTicket.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = m_ring[ticket % m_length];
    // With length 4, ticket 6 shares slot 2 with ticket 2 and waits until that one stores turn 2 +
    // 4 = 6. The acquire load pairs with that release store, so the message left there is visible
    // here.
    for (uint32_t spins = 1; slot.turn.load(std::memory_order_acquire) != ticket; ++spins) {
        if (spins % kSpinsBeforeYield == 0) {
            std::this_thread::yield();
        } else {
            CORLA2::CpuRelax();
        }
    }
    CMessage* pushedOut = slot.message;
    slot.message = &message;
    slot.turn.store(ticket + m_length, std::memory_order_release);
    // Freed only after the slot is passed on, so the next ticket does not wait for a shard lock
    // too. On the first lap the slots are still null and push nothing out.
    if (pushedOut != nullptr) {
        Free(*pushedOut);
    }
}

CMessageRecycler::Shard& CMessageRecycler::ShardOfThisThread() noexcept {
    return m_shards[ThreadTicket() % kShardCount];
}

void CMessageRecycler::Free(CMessage& message) noexcept {
    Shard& shard = ShardOfThisThread();
    CMessage* batch = nullptr;
    {
        CMutexLock hold(shard.lock);
        message.m_nextFree = shard.filling;
        shard.filling = &message;
        // The 256th message detaches the whole list, which goes to the pool once the shard lock is
        // released.
        if (++shard.fillingCount == kBatch) {
            batch = shard.filling;
            shard.filling = nullptr;
            shard.fillingCount = 0;
        }
    }
    if (batch != nullptr) {
        GiveToPool(batch);
    }
}

void CMessageRecycler::GiveToPool(CMessage* chain) noexcept {
    CMutexLock hold(m_poolLock);
    chain->m_nextChain = m_poolChains;
    m_poolChains = chain;
}

CMessage* CMessageRecycler::Take() noexcept {
    Shard& shard = ShardOfThisThread();
    CMessage* chain = nullptr;
    {
        CMutexLock hold(shard.lock);
        // The shard's own freed messages are used up before the pool is tried, even when they are
        // fewer than a batch.
        if (shard.taking == nullptr) {
            shard.taking = shard.filling;
            shard.filling = nullptr;
            shard.fillingCount = 0;
        }
        if (CMessage* message = shard.taking) {
            shard.taking = message->m_nextFree;
            return message;
        }
    }
    {
        CMutexLock hold(m_poolLock);
        chain = m_poolChains;
        if (chain == nullptr) {
            return nullptr;
        }
        m_poolChains = chain->m_nextChain;
    }
    // The head goes to the caller and the rest, 255 of a full batch, to the shard. The shard was
    // unlocked meanwhile, so its list is checked again: overwriting a non-empty one would lose its
    // messages.
    if (CMessage* rest = chain->m_nextFree) {
        CUniqueLock hold(shard.lock);
        if (shard.taking == nullptr) {
            shard.taking = rest;
        } else {
            // Another thread of this shard refilled it meanwhile.
            hold.Unlock();
            GiveToPool(rest);
        }
    }
    return chain;
}

void CMessageRecycler::Clear() noexcept {
    // Turns and ticket counter are reset together: ticket 0 must find turn 0 in slot 0, or the
    // next Retire would spin without end.
    for (size_t i = 0; i < m_length; ++i) {
        m_ring[i].turn.store(i, std::memory_order_relaxed);
        m_ring[i].message = nullptr;
    }
    m_nextTicket.store(0, std::memory_order_relaxed);
    for (Shard& shard : m_shards) {
        CMutexLock hold(shard.lock);
        shard.taking = nullptr;
        shard.filling = nullptr;
        shard.fillingCount = 0;
    }
    CMutexLock hold(m_poolLock);
    m_poolChains = nullptr;
}

}  // namespace container
