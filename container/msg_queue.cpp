#include "container/msg_queue.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "container/message.h"
#include "container/wait_until.h"
#include "host/os/spin_wait.h"

namespace container {

namespace {

// How long a popper spins on an empty queue before it sleeps: longer than
// the gap between messages of a busy sender, far shorter than a time-out.
constexpr auto kPopSpin = std::chrono::microseconds(50);
// A lane that is full grows and is tried again, this many times at most
// (others that share the lane may fill the new ring first).
constexpr int kGrowAttempts = 2;
// Pops a lane may make in a row while others wait.
constexpr uint32_t kPopsPerTurn = 4;

// The lane of the calling thread: threads take lanes in turn as they first
// push, so the few router threads of a container each have their own.
size_t PusherLane() noexcept {
    static std::atomic<uint32_t> nextLane{0};
    thread_local const uint32_t lane = nextLane.fetch_add(1, std::memory_order_relaxed);
    return lane % CMsgQueue::kPusherLanes;
}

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
        CMessage::PrefetchForDelivery(entry.message);
        NoteDealt();
    }
    if (tag != nullptr) {
        *tag = entry.tag;
    }
    return entry.message;
}

void CMsgQueue::NoteDealt() noexcept {
    const int32_t dealtBefore = m_dealtCount.fetch_add(1, std::memory_order_relaxed);
    if (dealtBefore < m_nextDepthLook.load(std::memory_order_relaxed)) {
        return;
    }
    // The depth just before this pop, which is when the count peaks.
    const auto held =
        static_cast<int32_t>(MessagesIn() - dealtBefore - m_retiredMessages.load(std::memory_order_relaxed));
    RaiseMaxCount(held);
    m_nextDepthLook.store(dealtBefore + std::max(held / 2, 1), std::memory_order_relaxed);
}

void CMsgQueue::RaiseMaxCount(int32_t count) noexcept {
    int32_t highest = m_maxCount.load(std::memory_order_relaxed);
    while (count > highest && !m_maxCount.compare_exchange_weak(highest, count, std::memory_order_relaxed)) {
    }
}

int64_t CMsgQueue::MessagesIn() const noexcept {
    int64_t in = 0;
    for (const CEntryChain& lane : m_lanes) {
        in += lane.Messages();
    }
    return in;
}

bool CMsgQueue::TakeFromLanes(SQueueEntry& entry, CEntryRing::Claimed claimed) noexcept {
    // A lane keeps the turn for a run of pops and then passes it on, so no
    // pusher's lane waits long behind another's, and a popper walks one
    // lane's cells and messages in order while it can.
    const uint32_t turn = m_popTurn.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < kPusherLanes; ++i) {
        const uint32_t lane = (turn / kPopsPerTurn + i) % kPusherLanes;
        if (m_lanes[lane].TryPop(entry, claimed)) {
            const uint32_t next = i == 0 ? turn + 1 : lane * kPopsPerTurn + 1;
            m_popTurn.store(next % (kPusherLanes * kPopsPerTurn), std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

bool CMsgQueue::LanesLookEmpty() const noexcept {
    for (const CEntryChain& lane : m_lanes) {
        if (!lane.LooksEmpty()) {
            return false;
        }
    }
    return true;
}

bool CMsgQueue::TakeEntry(SQueueEntry& entry) noexcept {
    if (TakeFromLanes(entry, CEntryRing::Claimed::kSkip)) {
        return true;
    }
    if (m_backlogSize.load(std::memory_order_acquire) == 0) {
        return false;
    }
    CMutexLock hold(m_lock);
    return TakeEntryLocked(entry);
}

bool CMsgQueue::TakeEntryLocked(SQueueEntry& entry, CEntryRing::Claimed claimed) noexcept {
    // The lanes first: while the backlog holds entries no push enters a
    // lane, so whatever the lanes hold is older.
    if (TakeFromLanes(entry, claimed)) {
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
            return (!LanesLookEmpty() || m_backlogSize.load(std::memory_order_relaxed) != 0) && TakeEntry(entry);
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
    CEntryChain& lane = m_lanes[PusherLane()];
    // A null entry (a stop's wake-up) queues behind every entry pushed
    // before it, in any lane: the backlog is taken after the lanes.
    const bool inLane = message != nullptr && lane.TryPush(entry, false) == CEntryChain::PushResult::kPushed;
    if (!inLane && !PushLocked(entry, lane)) {
        return kPushRefused;
    }
    NoteAccepted(entry, lane);
    return kPushAccepted;
}

bool CMsgQueue::PushLocked(const SQueueEntry& entry, CEntryChain& lane) noexcept {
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
    if (m_backlog.Empty() && entry.message != nullptr) {
        for (int grown = 0;; ++grown) {
            if (lane.TryPush(entry, true) == CEntryChain::PushResult::kPushed) {
                return true;
            }
            if (grown == kGrowAttempts || !lane.Grow(m_diverted)) {
                break;  // out of memory: the backlog keeps the order
            }
        }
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

void CMsgQueue::NoteAccepted(const SQueueEntry& entry, CEntryChain& lane) noexcept {
    if (entry.message == nullptr) {
        m_nullPushes.fetch_add(1, std::memory_order_relaxed);
    } else {
        lane.CountMessage();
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
    m_diverted = m_freed.load(std::memory_order_relaxed) || m_refusePushes || m_refuseEvery > 0 || !m_backlog.Empty();
    for (CEntryChain& lane : m_lanes) {
        lane.SetDivert(m_diverted);
    }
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
    const int64_t held =
        MessagesIn() - m_dealtCount.load(std::memory_order_relaxed) - m_retiredMessages.load(std::memory_order_relaxed);
    // A pop may be counted a moment before the push it took.
    return static_cast<int32_t>(std::max<int64_t>(held, 0));
}

int32_t CMsgQueue::MaxCount() noexcept {
    RaiseMaxCount(Count());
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
    // that claimed a cell before is waited for by its ring.
    UpdateDivert();
    SQueueEntry entry;
    while (TakeEntryLocked(entry, CEntryRing::Claimed::kAwait)) {
        if (entry.message != nullptr) {
            held.push_back(entry.message);
        }
    }
    m_retiredMessages.fetch_add(static_cast<int64_t>(held.size()), std::memory_order_relaxed);
    return held;
}

}  // namespace container
