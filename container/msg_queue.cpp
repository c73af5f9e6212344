#include "container/msg_queue.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "container/wait_until.h"
#include "host/os/spin_wait.h"

namespace container {

namespace {

// How long a popper spins on an empty queue before it sleeps: longer than
// the gap between messages of a busy sender, far shorter than a time-out.
constexpr auto kPopSpin = std::chrono::microseconds(50);
// Whether spinning pays for this thread's pops.
thread_local CORLA2::CAdaptiveSpin t_popSpin;

}  // namespace

IEsbMessage* CMsgQueue::Pop(int32_t timeoutMs, uint64_t* tag) noexcept {
    // Counted at once: a pop on a freed queue may wait without end.
    const bool freedBefore = m_freed.load(std::memory_order_acquire);
    if (freedBefore) {
        m_popsAfterFree.fetch_add(1, std::memory_order_relaxed);
    }
    SQueueEntry entry;
    if (!TakeEntry(entry) && (timeoutMs == 0 || !AwaitEntry(timeoutMs, freedBefore, entry))) {
        return nullptr;
    }
    if (entry.message != nullptr) {
        m_dealtCount.fetch_add(1, std::memory_order_relaxed);
    }
    if (tag != nullptr) {
        *tag = entry.tag;
    }
    return entry.message;
}

bool CMsgQueue::TakeEntry(SQueueEntry& entry) noexcept {
    if (m_ring.TryPop(entry)) {
        return true;
    }
    if (m_backlogSize.load(std::memory_order_acquire) == 0) {
        return false;
    }
    CMutexLock hold(m_lock);
    return TakeEntryLocked(entry);
}

bool CMsgQueue::TakeEntryLocked(SQueueEntry& entry) noexcept {
    // The ring first: while the backlog holds entries no push enters the
    // ring, so whatever the ring holds is older.
    if (m_ring.TryPop(entry)) {
        return true;
    }
    if (m_backlog.Empty()) {
        return false;
    }
    entry = m_backlog.Pop();
    m_backlogSize.store(m_backlog.Size(), std::memory_order_release);
    if (m_backlog.Empty()) {
        UpdateDivert();
    }
    return true;
}

bool CMsgQueue::AwaitEntry(int32_t timeoutMs, bool freedBefore, SQueueEntry& entry) noexcept {
    if (t_popSpin.Spin(kPopSpin, [this, &entry] {
            return (!m_ring.LooksEmpty() || m_backlogSize.load(std::memory_order_relaxed) != 0) && TakeEntry(entry);
        })) {
        return true;
    }
    CUniqueLock hold(m_lock);
    ++m_waitingPoppers;
    m_popperCountChanged.notify_all();
    // Announced before the last look, so a push that lands after the look
    // sees a sleeper and wakes it.
    m_sleepingPoppers.fetch_add(1, std::memory_order_seq_cst);
    const bool taken =
        WaitUntil(m_pushed, hold, timeoutMs, [this, &entry]() QV_REQUIRES(m_lock) { return TakeEntryLocked(entry); });
    m_sleepingPoppers.fetch_sub(1, std::memory_order_relaxed);
    --m_waitingPoppers;
    m_popperCountChanged.notify_all();
    if (m_freed.load(std::memory_order_relaxed) && !freedBefore) {
        m_popsAfterFree.fetch_add(1, std::memory_order_relaxed);  // freed while this pop waited
    }
    return taken;
}

int32_t CMsgQueue::Push(IEsbMessage* message, uint64_t tag) noexcept {
    const SQueueEntry entry{message, tag};
    if (m_ring.TryPush(entry, false) != CEntryRing::PushResult::kPushed && !PushLocked(entry)) {
        return kPushRefused;
    }
    NoteAccepted(entry);
    return kPushAccepted;
}

bool CMsgQueue::PushLocked(const SQueueEntry& entry) noexcept {
    CMutexLock hold(m_lock);
    if (m_freed.load(std::memory_order_relaxed)) {
        m_pushesAfterFree.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const bool refusedInTurn = entry.message != nullptr && m_refuseEvery > 0 && ++m_messagePushes % m_refuseEvery == 0;
    if (m_refusePushes || refusedInTurn) {
        m_refusedPushes.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (m_backlog.Empty() && m_ring.TryPush(entry, true) == CEntryRing::PushResult::kPushed) {
        return true;
    }
    try {
        m_backlog.Push(entry);
    } catch (const std::bad_alloc&) {
        m_refusedPushes.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_backlogSize.store(m_backlog.Size(), std::memory_order_release);
    UpdateDivert();
    return true;
}

void CMsgQueue::NoteAccepted(const SQueueEntry& entry) noexcept {
    if (entry.message == nullptr) {
        m_nullPushes.fetch_add(1, std::memory_order_relaxed);
    } else {
        const int64_t in = m_messagesIn.fetch_add(1, std::memory_order_relaxed) + 1;
        const auto count = static_cast<int32_t>(in - m_dealtCount.load(std::memory_order_relaxed) -
                                                m_retiredMessages.load(std::memory_order_relaxed));
        int32_t highest = m_maxCount.load(std::memory_order_relaxed);
        while (count > highest && !m_maxCount.compare_exchange_weak(highest, count, std::memory_order_relaxed)) {
        }
    }
    // The entry was published by a sequentially consistent store and a
    // popper announces itself before its last look, which reads the entry
    // the same way: either the look sees the entry, or this sees the popper.
    if (m_sleepingPoppers.load(std::memory_order_seq_cst) > 0) {
        // Taking the lock once puts this after the popper's last look.
        { CMutexLock hold(m_lock); }
        m_pushed.notify_one();
    }
}

void CMsgQueue::UpdateDivert() noexcept {
    m_ring.SetDivert(m_freed.load(std::memory_order_relaxed) || m_refusePushes || m_refuseEvery > 0 ||
                     !m_backlog.Empty());
}

void CMsgQueue::SetRefuseEvery(int32_t n) {
    CMutexLock hold(m_lock);
    m_refuseEvery = n;
    m_messagePushes = 0;
    UpdateDivert();
}

void CMsgQueue::SetRefusePushes(bool refuse) {
    CMutexLock hold(m_lock);
    m_refusePushes = refuse;
    UpdateDivert();
}

int32_t CMsgQueue::Count() noexcept {
    const int64_t held = m_messagesIn.load(std::memory_order_relaxed) - m_dealtCount.load(std::memory_order_relaxed) -
                         m_retiredMessages.load(std::memory_order_relaxed);
    // A pop may be counted a moment before the push it took.
    return static_cast<int32_t>(std::max<int64_t>(held, 0));
}

int32_t CMsgQueue::MaxCount() noexcept {
    return m_maxCount.load(std::memory_order_relaxed);
}

void CMsgQueue::SetMaxWaiting(int32_t maxWaiting) noexcept {
    CMutexLock hold(m_lock);
    m_maxWaiting = maxWaiting;
    RecordSetting(Setting::kMaxWaiting);
}

void CMsgQueue::SetMaxDelay(int32_t maxDelay) noexcept {
    CMutexLock hold(m_lock);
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
    return m_dealtCount.load(std::memory_order_relaxed);
}

int64_t CMsgQueue::NullPushes() const {
    return m_nullPushes.load(std::memory_order_relaxed);
}

int64_t CMsgQueue::RefusedPushes() const {
    return m_refusedPushes.load(std::memory_order_relaxed);
}

int64_t CMsgQueue::PushesAfterFree() const {
    return m_pushesAfterFree.load(std::memory_order_relaxed);
}

int64_t CMsgQueue::PopsAfterFree() const {
    return m_popsAfterFree.load(std::memory_order_relaxed);
}

std::optional<int32_t> CMsgQueue::MaxWaiting() const {
    CMutexLock hold(m_lock);
    return m_maxWaiting;
}

std::optional<int32_t> CMsgQueue::MaxDelay() const {
    CMutexLock hold(m_lock);
    return m_maxDelay;
}

std::vector<CMsgQueue::Setting> CMsgQueue::SettingOrder() const {
    CMutexLock hold(m_lock);
    return m_settingOrder;
}

int32_t CMsgQueue::WaitingPoppers() const {
    CMutexLock hold(m_lock);
    return m_waitingPoppers;
}

bool CMsgQueue::AwaitWaitingPoppers(int32_t count, int32_t timeoutMs) const {
    CUniqueLock hold(m_lock);
    return WaitUntil(m_popperCountChanged, hold, timeoutMs,
                     [this, count]() QV_REQUIRES(m_lock) { return m_waitingPoppers >= count; });
}

bool CMsgQueue::IsFreed() const {
    return m_freed.load(std::memory_order_acquire);
}

std::vector<IEsbMessage*> CMsgQueue::Retire() {
    std::vector<IEsbMessage*> held;
    CMutexLock hold(m_lock);
    m_freed.store(true, std::memory_order_release);
    // From here every push takes the lock and finds the queue freed; one
    // that claimed a cell before is waited for by the ring.
    UpdateDivert();
    SQueueEntry entry;
    while (TakeEntryLocked(entry)) {
        if (entry.message != nullptr) {
            held.push_back(entry.message);
        }
    }
    m_retiredMessages.fetch_add(static_cast<int64_t>(held.size()), std::memory_order_relaxed);
    return held;
}

}  // namespace container
