#include "container/msg_queue.h"

#include <chrono>
#include <new>
#include <thread>

#include "container/wait_until.h"

namespace container {

namespace {

// How long a popper spins on an empty queue before it sleeps: longer than
// the gap between messages of a busy sender, far shorter than a time-out.
constexpr auto kPopSpin = std::chrono::microseconds(50);
// The clock is read once per this many spins.
constexpr uint32_t kSpinsPerClockRead = 64;
// Tries for the lock before blocking on it.
constexpr uint32_t kLockSpins = 200;

void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

IEsbMessage* CMsgQueue::Pop(int32_t timeoutMs, uint64_t* tag) noexcept {
    std::unique_lock<std::mutex> hold(m_lock, std::defer_lock);
    LockSpinning(hold);
    // Counted at once: a pop on a freed queue may wait without end.
    const bool freedBefore = m_freed;
    if (freedBefore) {
        ++m_popsAfterFree;
    }
    if (m_entries.empty() && timeoutMs != 0) {
        ++m_waitingPoppers;
        m_popperCountChanged.notify_all();
        hold.unlock();
        const bool arrived = SpinForEntry();
        LockSpinning(hold);
        if (!arrived || m_entries.empty()) {
            ++m_sleepingPoppers;
            WaitUntil(m_pushed, hold, timeoutMs, [this] { return !m_entries.empty(); });
            --m_sleepingPoppers;
        }
        --m_waitingPoppers;
        m_popperCountChanged.notify_all();
        if (m_freed && !freedBefore) {
            ++m_popsAfterFree;  // the queue was freed while this pop waited
        }
    }
    if (m_entries.empty()) {
        return nullptr;
    }
    const Entry front = m_entries.front();
    m_entries.pop_front();
    m_entryCount.store(m_entries.size(), std::memory_order_relaxed);
    if (front.message != nullptr) {
        --m_count;
        ++m_dealtCount;
    }
    if (tag != nullptr) {
        *tag = front.tag;
    }
    return front.message;
}

bool CMsgQueue::SpinForEntry() const noexcept {
    // On a single processor the pusher cannot run while this spins.
    static const bool severalProcessors = std::thread::hardware_concurrency() > 1;
    if (!severalProcessors) {
        return m_entryCount.load(std::memory_order_relaxed) != 0;
    }
    const auto giveUp = std::chrono::steady_clock::now() + kPopSpin;
    for (uint32_t round = 0;; ++round) {
        if (m_entryCount.load(std::memory_order_relaxed) != 0) {
            return true;
        }
        if (round % kSpinsPerClockRead == 0 && std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        CpuRelax();
    }
}

void CMsgQueue::LockSpinning(std::unique_lock<std::mutex>& hold) noexcept {
    // The lock is held for a few instructions at a time: a pusher or popper
    // that finds it taken gets it within a few spins, where blocking would
    // put it to sleep and cost the holder a wake-up call.
    for (uint32_t spin = 0; spin < kLockSpins; ++spin) {
        if (hold.try_lock()) {
            return;
        }
        CpuRelax();
    }
    hold.lock();
}

int32_t CMsgQueue::Push(IEsbMessage* message, uint64_t tag) noexcept {
    bool wake = false;
    {
        std::unique_lock<std::mutex> hold(m_lock, std::defer_lock);
        LockSpinning(hold);
        if (m_freed) {
            ++m_pushesAfterFree;
            return kPushRefused;
        }
        const bool refusedInTurn = message != nullptr && m_refuseEvery > 0 && ++m_messagePushes % m_refuseEvery == 0;
        if (m_refusePushes || refusedInTurn) {
            ++m_refusedPushes;
            return kPushRefused;
        }
        m_entries.push_back(Entry{message, tag});
        m_entryCount.store(m_entries.size(), std::memory_order_relaxed);
        if (message == nullptr) {
            ++m_nullPushes;
        } else if (++m_count > m_maxCount) {
            m_maxCount = m_count;
        }
        // A popper that is not asleep finds the entry when it next looks.
        wake = m_sleepingPoppers > 0;
    }
    if (wake) {
        m_pushed.notify_one();
    }
    return kPushAccepted;
}

void CMsgQueue::SetRefuseEvery(int32_t n) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_refuseEvery = n;
    m_messagePushes = 0;
}

int32_t CMsgQueue::Count() noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count;
}

int32_t CMsgQueue::MaxCount() noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_maxCount;
}

void CMsgQueue::SetMaxWaiting(int32_t maxWaiting) noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    m_maxWaiting = maxWaiting;
    RecordSetting(Setting::kMaxWaiting);
}

void CMsgQueue::SetMaxDelay(int32_t maxDelay) noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    m_maxDelay = maxDelay;
    RecordSetting(Setting::kMaxDelay);
}

void CMsgQueue::RecordSetting(Setting setting) noexcept {
    try {
        m_settingOrder.push_back(setting);
    } catch (const std::bad_alloc&) {
        // The value is set; only the record of the order is lost.
    }
}

int32_t CMsgQueue::DealtCount() noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_dealtCount;
}

void CMsgQueue::SetRefusePushes(bool refuse) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_refusePushes = refuse;
}

int64_t CMsgQueue::NullPushes() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nullPushes;
}

int64_t CMsgQueue::RefusedPushes() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_refusedPushes;
}

int64_t CMsgQueue::PushesAfterFree() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pushesAfterFree;
}

int64_t CMsgQueue::PopsAfterFree() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_popsAfterFree;
}

std::optional<int32_t> CMsgQueue::MaxWaiting() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_maxWaiting;
}

std::optional<int32_t> CMsgQueue::MaxDelay() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_maxDelay;
}

std::vector<CMsgQueue::Setting> CMsgQueue::SettingOrder() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_settingOrder;
}

int32_t CMsgQueue::WaitingPoppers() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_waitingPoppers;
}

bool CMsgQueue::AwaitWaitingPoppers(int32_t count, int32_t timeoutMs) const {
    std::unique_lock<std::mutex> hold(m_lock);
    return WaitUntil(m_popperCountChanged, hold, timeoutMs, [this, count] { return m_waitingPoppers >= count; });
}

bool CMsgQueue::IsFreed() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_freed;
}

std::vector<IEsbMessage*> CMsgQueue::Retire() {
    std::vector<IEsbMessage*> held;
    std::lock_guard<std::mutex> hold(m_lock);
    m_freed = true;
    for (const Entry& entry : m_entries) {
        if (entry.message != nullptr) {
            held.push_back(entry.message);
        }
    }
    m_entries.clear();
    m_entryCount.store(0, std::memory_order_relaxed);
    m_count = 0;
    return held;
}

}  // namespace container
