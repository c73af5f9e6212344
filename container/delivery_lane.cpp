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
        std::lock_guard<std::mutex> hold(m_lock);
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
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // The thread is gone, so nothing else touches the lists any more.
    for (const SPendingAnswer& entry : m_filed) {
        entry.answer->Release();
    }
    m_filed.clear();
}

void CDeliveryLane::Loop() noexcept {
    std::unique_lock<std::mutex> hold(m_lock);
    while (AwaitFiled(hold)) {
        m_batch.swap(m_filed);
        m_filedCount.store(0, std::memory_order_relaxed);
        if (!PushBatch(hold)) {
            return;
        }
    }
}

bool CDeliveryLane::AwaitFiled(std::unique_lock<std::mutex>& hold) noexcept {
    if (m_filed.empty() && !m_stopping) {
        hold.unlock();
        CORLA2::SpinFor(kIdleSpin, [this] { return m_filedCount.load(std::memory_order_acquire) != 0; });
        hold.lock();
        m_sleeping = true;
        m_wake.wait(hold, [this] { return m_stopping || !m_filed.empty(); });
        m_sleeping = false;
    }
    return !m_stopping;
}

bool CDeliveryLane::PushBatch(std::unique_lock<std::mutex>& hold) noexcept {
    // No lock across a push: the channel may call back into the router.
    hold.unlock();
    size_t next = 0;
    for (; next < m_batch.size(); ++next) {
        const int32_t delayMs = m_delayMs.load(std::memory_order_relaxed);
        if (delayMs > 0) {
            hold.lock();
            const bool stopped =
                m_wake.wait_for(hold, std::chrono::milliseconds(delayMs), [this] { return m_stopping; });
            hold.unlock();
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
    hold.lock();
    return finished;
}

}  // namespace container
