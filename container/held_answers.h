// CHeldAnswers: the answers the reference router holds (RouterMode::kHold)
// until a test releases them, oldest first, so that a test drives a race
// in the order it chooses. Released answers go to whatever `move` the
// router gives (its delivery lanes), dropped ones are released here.
//
// Owned by its CRouter, which outlives none of the answers it holds: the
// router drops what is left before its lanes stop. Any thread may call any
// operation. One lock guards the list, and `move` runs under it, so the
// answers released by one call reach their lanes in the order they were
// held. Every change notifies the CChangeSignal the router waits on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "container/change_signal.h"
#include "container/delivery_lane.h"
#include "container/mutex.h"

namespace container {

class CHeldAnswers {
public:
    explicit CHeldAnswers(CChangeSignal& changed) noexcept : m_changed(changed) {}
    CHeldAnswers(const CHeldAnswers&) = delete;
    CHeldAnswers& operator=(const CHeldAnswers&) = delete;

    // Appends the answers, which are the list's from here on; false, with
    // nothing kept, when memory runs out (the caller keeps them then).
    bool Hold(const SPendingAnswer* answers, size_t count) noexcept;
    size_t Count() const;
    std::vector<int32_t> SendIds() const;
    // Blocks until at least `count` answers are held; false when the
    // time-out (negative: none, 0: only look) passes first.
    bool Await(size_t count, int32_t timeoutMs) const;
    // Hands each held answer that take(entry) chooses to move(entry), which
    // owns it then; the rest stay, in order. Answers how many moved.
    template <typename Take, typename Move>
    size_t Release(Take take, Move move);
    // Releases every held answer undelivered; answers how many.
    size_t Drop();

private:
    CChangeSignal& m_changed;
    mutable CMutex m_lock;
    std::deque<SPendingAnswer> m_held QV_GUARDED_BY(m_lock);
    std::atomic<size_t> m_count{0};  // mirrors m_held.size() for Await
};

template <typename Take, typename Move>
size_t CHeldAnswers::Release(Take take, Move move) {
    CMutexLock hold(m_lock);
    std::deque<SPendingAnswer> kept;
    size_t moved = 0;
    for (const SPendingAnswer& entry : m_held) {
        if (take(entry)) {
            move(entry);
            ++moved;
        } else {
            kept.push_back(entry);
        }
    }
    m_held.swap(kept);
    m_count.store(m_held.size());
    m_changed.Notify();
    return moved;
}

}  // namespace container
