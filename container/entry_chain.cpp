/*
 * Pushes go to the ring at m_tail and pops come from the ring at m_head, with each link leading to
 * the next larger ring. TryPush never adds a ring itself: it answers kFull and leaves Grow to the
 * caller. Grow links the new ring before it closes the old one, and TryPop relies on that order
 * when it leaves a closed, drained ring.
 */
#include "container/entry_chain.h"

#include <new>

namespace container {

CEntryChain::PushResult CEntryChain::TryPush(const SQueueEntry& entry, bool throughDivert) noexcept {
    for (;;) {
        Link* tail = m_tail.load(std::memory_order_acquire);
        if (tail == nullptr) {
            return PushResult::kFull;
        }
        const PushResult result = tail->ring.TryPush(entry, throughDivert);
        if (result != PushResult::kClosed) {
            return result;
        }
        // Grow moved the tail on before it closed this ring.
    }
}

bool CEntryChain::Grow(bool divert) noexcept {
    if (m_linkCount == kMaxLinks) {
        return false;
    }
    Link* last = m_linkCount == 0 ? nullptr : m_links[m_linkCount - 1].get();
    // Capacities run 1024, 2048, 4096 and so on, which keeps each a power of two as the ring
    // requires.
    const uint64_t capacity = last == nullptr ? CEntryRing::kCapacity : last->ring.Capacity() * 2;
    try {
        m_links[m_linkCount] = std::make_unique<Link>(capacity);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Link* link = m_links[m_linkCount++].get();
    // Set before the link is published, so no pusher can reach the new ring ahead of its divert
    // flag.
    link->ring.SetDivert(divert);
    if (last == nullptr) {
        m_head.store(link, std::memory_order_release);
        m_tail.store(link, std::memory_order_release);
        return true;
    }
    // A popper that sees the old ring closed finds its successor, and a
    // pusher that sees it closed finds the new tail.
    last->next.store(link, std::memory_order_release);
    m_tail.store(link, std::memory_order_release);
    last->ring.Close();
    return true;
}

bool CEntryChain::TryPop(SQueueEntry& entry, CEntryRing::Claimed claimed) noexcept {
    Link* link = m_head.load(std::memory_order_acquire);
    while (link != nullptr) {
        // Closed before the look: an empty closed ring gets no more entries.
        const bool closed = link->ring.IsClosed();
        // A push may have claimed a cell before the close and not filled it yet; skipping it here
        // would move the head past that entry and lose it.
        if (link->ring.TryPop(entry, closed ? CEntryRing::Claimed::kAwait : claimed)) {
            return true;
        }
        if (!closed) {
            return false;
        }
        Link* next = link->next.load(std::memory_order_acquire);
        // Several poppers can finish the same ring at once. One moves the head; for the others the
        // failed exchange loads the current head into link, and they go on from there.
        if (m_head.compare_exchange_strong(link, next, std::memory_order_acq_rel)) {
            link = next;
        }
    }
    return false;
}

bool CEntryChain::LooksEmpty() const noexcept {
    const Link* link = m_head.load(std::memory_order_acquire);
    return link == nullptr || (link->ring.LooksEmpty() && link->next.load(std::memory_order_acquire) == nullptr);
}

void CEntryChain::SetDivert(bool divert) noexcept {
    // Relaxed is enough, as Grow, the only writer of m_tail, runs under the same queue lock.
    if (Link* tail = m_tail.load(std::memory_order_relaxed)) {
        tail->ring.SetDivert(divert);
    }
}

}  // namespace container
