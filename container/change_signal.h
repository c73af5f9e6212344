// CChangeSignal: wakes the threads that wait for some state to change, at
// the cost of one fence and one load per change while nobody waits. Tests
// and teardown wait through it (held answers, deliveries, idleness); the
// busy paths that change that state only call Notify.
//
// Owned by the object whose state it watches; any thread may call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "container/mutex.h"
#include "container/wait_until.h"

namespace container {

class CChangeSignal {
public:
    // Call after the change, made by a sequentially consistent atomic
    // operation that the waiter's check reads the same way.
    void Notify() noexcept {
        // The waiter announces itself before its check, this looks after the
        // change, all in one total order: either the check sees the change,
        // or this sees the waiter.
        if (m_waiters.load(std::memory_order_seq_cst) > 0) {
            // Taking the lock once puts this after the waiter's last check.
            { CMutexLock hold(m_lock); }
            m_changed.notify_all();
        }
    }

    // WaitUntil's time-out rule; `ready` is checked under the signal's lock.
    template <typename Ready>
    bool Wait(int32_t timeoutMs, Ready ready) const {
        CUniqueLock hold(m_lock);
        m_waiters.fetch_add(1, std::memory_order_seq_cst);
        const bool reached = WaitUntil(m_changed, hold, timeoutMs, ready);
        m_waiters.fetch_sub(1, std::memory_order_relaxed);
        return reached;
    }

private:
    mutable CMutex m_lock;
    mutable std::condition_variable m_changed;
    mutable std::atomic<int32_t> m_waiters{0};
};

}  // namespace container
