#include "container/delivery_lane.h"

#include <chrono>
#include <new>
#include <utility>

#include "host/os/spin_wait.h"

namespace container {

namespace {
// How long an idle lane spins before it sleeps: longer than the gap between
// the requests of a busy sender, far shorter than a test's patience.
constexpr auto kIdleSpin = std::chrono::microseconds(50);
// Whether spinning pays for this lane's idle waits (a lane is one thread).
thread_local CORLA2::CAdaptiveSpin t_idleSpin;
// Room for the answers a busy lane takes per lock, made once, so that filing
// does not grow the lists while traffic flows.
constexpr size_t kReservedAnswers = 1024;
}  // namespace

CDeliveryLane::CDeliveryLane(Deliver deliver, const std::atomic<int32_t>& delayMs, CChangeSignal& changed)
    : m_deliver(std::move(deliver)), m_delayMs(delayMs), m_changed(changed) {
    m_filed.reserve(kReservedAnswers);
    m_batch.reserve(kReservedAnswers);
    m_thread = std::thread([this] { Loop(); });
}

CDeliveryLane::~CDeliveryLane() {
    Stop();
}

bool CDeliveryLane::File(const SPendingAnswer* answers, size_t count) noexcept {
    bool wake = false;
    {
        CMutexLock hold(m_lock);
        try {
            m_filed.insert(m_filed.end(), answers, answers + count);
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_pending.fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
        m_filedCount.store(m_filed.size(), std::memory_order_release);
        wake = m_sleeping;
    }
    if (wake) {
        m_wake.notify_one();
    }
    return true;
}

void CDeliveryLane::Stop() noexcept {
    if (!m_thread.joinable()) {
        return;
    }
    {
        CMutexLock hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // The thread is gone; what was filed after its last batch is released.
    std::vector<SPendingAnswer> left;
    {
        CMutexLock hold(m_lock);
        left.swap(m_filed);
    }
    for (const SPendingAnswer& entry : left) {
        entry.answer->Release();
    }
}

void CDeliveryLane::Loop() noexcept {
    CMutexLock hold(m_lock);
    while (AwaitFiled()) {
        m_batch.swap(m_filed);
        m_filedCount.store(0, std::memory_order_relaxed);
        if (!PushBatch()) {
            return;
        }
    }
}

bool CDeliveryLane::AwaitFiled() noexcept {
    if (m_filed.empty() && !m_stopping) {
        m_lock.Unlock();
        t_idleSpin.Spin(kIdleSpin, [this] { return m_filedCount.load(std::memory_order_acquire) != 0; });
        m_lock.Lock();
        m_sleeping = true;
        m_lock.Wait(m_wake, [this]() QV_REQUIRES(m_lock) { return m_stopping || !m_filed.empty(); });
        m_sleeping = false;
    }
    return !m_stopping;
}

bool CDeliveryLane::PushBatch() noexcept {
    // No lock across a push: the channel may call back into the router.
    m_lock.Unlock();
    size_t next = 0;
    for (; next < m_batch.size(); ++next) {
        const int32_t delayMs = m_delayMs.load(std::memory_order_relaxed);
        if (delayMs > 0) {
            m_lock.Lock();
            const bool stopped = m_lock.WaitFor(m_wake, std::chrono::milliseconds(delayMs),
                                                [this]() QV_REQUIRES(m_lock) { return m_stopping; });
            m_lock.Unlock();
            if (stopped) {
                break;
            }
        }
        m_deliver(m_batch[next]);
        m_pending.fetch_sub(1, std::memory_order_seq_cst);
        m_changed.Notify();
    }
    const bool finished = next == m_batch.size();
    for (; next < m_batch.size(); ++next) {
        m_batch[next].answer->Release();
    }
    m_batch.clear();
    m_lock.Lock();
    return finished;
}

}  // namespace container
