/*
 * Parks answers in a deque until Release moves them on or Drop discards them. Each change stores
 * the new size in m_count under the lock and then notifies m_changed. Await's condition reads that
 * atomic, so it can be checked without taking m_lock.
 */
#include "container/held_answers.h"

#include <new>

namespace container {

bool CHeldAnswers::Hold(const SPendingAnswer* answers, size_t count) noexcept {
    {
        CMutexLock hold(m_lock);
        try {
            m_held.insert(m_held.end(), answers, answers + count);
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_count.store(m_held.size());
    }
    m_changed.Notify();
    return true;
}

size_t CHeldAnswers::Count() const {
    CMutexLock hold(m_lock);
    return m_held.size();
}

std::vector<int32_t> CHeldAnswers::SendIds() const {
    CMutexLock hold(m_lock);
    std::vector<int32_t> sendIds;
    for (const SPendingAnswer& entry : m_held) {
        sendIds.push_back(entry.sendId);
    }
    return sendIds;
}

bool CHeldAnswers::Await(size_t count, int32_t timeoutMs) const {
    return m_changed.Wait(timeoutMs, [this, count] { return m_count.load() >= count; });
}

size_t CHeldAnswers::Drop() {
    std::deque<SPendingAnswer> dropped;
    {
        CMutexLock hold(m_lock);
        // Swapped out first, so the answers' own Release runs after m_lock is let go.
        dropped.swap(m_held);
        m_count.store(0);
    }
    m_changed.Notify();
    for (const SPendingAnswer& entry : dropped) {
        entry.answer->Release();
    }
    return dropped.size();
}

}  // namespace container
