// CMsgQueue: the container's blocking FIFO of (message or null, tag) entries,
// with the statistics the channel reports and hooks for tests: a switch to
// refuse pushes, the configuration calls in the order they came, a count of
// null pushes, counts of pushes and pops that came after the queue was
// freed, and a sync point that waits until poppers are blocked.
//
// Made and owned by a CMessageFactory; the channel borrows it between
// NewQueue and FreeQueue. Messages it holds belong to the queue: FreeQueue
// releases them. Any number of threads may push and pop at once.
//
// Each pushing thread has a lane of its own (CEntryChain; threads beyond
// kPusherLanes share them), so pushers never meet on one push position and
// each pusher's entries leave in the order it pushed them; messages of
// different pushers leave in turn over the lanes. A null entry waits in the
// backlog, behind every entry pushed before it. A lane grows instead of
// overflowing, and a push counts its message in its own lane: it reads
// nothing the poppers write. The queue's lock is taken only off that path:
// while a test switch is on, when a lane must grow, for a null entry or
// when memory runs out (the entry then waits in a backlog, and later pushes
// queue behind it there), and by a popper that goes to sleep. A popper that finds the queue empty spins briefly
// before it sleeps, and a push wakes a popper only when one sleeps.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <vector>

#include "container/entry_backlog.h"
#include "container/entry_chain.h"
#include "container/mutex.h"
#include "container/queue_entry.h"
#include "host/message_factory.h"
#include "host/os/cache_line.h"

namespace container {

class CMsgQueue final : public IMsgQueue {
public:
    // The configuration calls, as recorded by SettingOrder.
    enum class Setting { kMaxWaiting, kMaxDelay };

    static constexpr int32_t kPushAccepted = 0;
    static constexpr int32_t kPushRefused = 1;
    // Lanes of pushing threads: more than the router threads a queue meets.
    static constexpr size_t kPusherLanes = 8;

    CMsgQueue() = default;
    CMsgQueue(const CMsgQueue&) = delete;
    CMsgQueue& operator=(const CMsgQueue&) = delete;

    // A negative time-out waits without limit, 0 only looks. Answers the
    // front entry's message (ownership passes to the caller; a null entry
    // answers null) and writes its tag when `tag` is not null. After a
    // time-out it answers null and leaves *tag alone.
    IEsbMessage* Pop(int32_t timeoutMs, uint64_t* tag) noexcept override;
    // kPushAccepted: the queue owns the message. kPushRefused when refusing
    // or already freed: the pusher keeps it.
    int32_t Push(IEsbMessage* message, uint64_t tag) noexcept override;
    // Non-null messages held now.
    int32_t Count() noexcept override;
    // The highest Count reached: as a popper saw it before a pop, or now.
    int32_t MaxCount() noexcept override;
    void SetMaxWaiting(int32_t maxWaiting) noexcept override;
    void SetMaxDelay(int32_t maxDelay) noexcept override;
    // Non-null messages taken by Pop.
    int32_t DealtCount() noexcept override;

    // Test side.
    void SetRefusePushes(bool refuse);
    // Refuses every n-th push of a message from now on (1: all of them, 0:
    // none); null pushes are never counted or refused by this rule.
    void SetRefuseEvery(int32_t n);
    int64_t NullPushes() const;
    int64_t RefusedPushes() const;
    // Pushes that arrived after FreeQueue handed the queue back.
    int64_t PushesAfterFree() const;
    // Pops that began after FreeQueue handed the queue back, or were still
    // waiting when it did.
    int64_t PopsAfterFree() const;
    std::optional<int32_t> MaxWaiting() const;
    std::optional<int32_t> MaxDelay() const;
    std::vector<Setting> SettingOrder() const;
    int32_t WaitingPoppers() const;
    // Blocks until at least `count` poppers wait inside Pop (asleep, once
    // their spin is over); false when the time-out (negative: none) passes
    // first.
    bool AwaitWaitingPoppers(int32_t count, int32_t timeoutMs) const;
    bool IsFreed() const;

    // Called by the factory's FreeQueue: marks the queue freed and hands out
    // the messages it still holds, which the caller then owns.
    std::vector<IEsbMessage*> Retire();

private:
    // Keeps the order of the configuration calls; caller holds m_lock.
    void RecordSetting(Setting setting) noexcept QV_REQUIRES(m_lock);
    // The push of an entry the lane did not take; false when refused.
    bool PushLocked(const SQueueEntry& entry, CEntryChain& lane) noexcept;
    // Takes an entry from the lanes, each in turn; false when all are empty.
    bool TakeFromLanes(SQueueEntry& entry, CEntryRing::Claimed claimed) noexcept;
    bool LanesLookEmpty() const noexcept;
    // Takes the oldest entry of a lane, from the lanes or else the backlog.
    bool TakeEntry(SQueueEntry& entry) noexcept;
    // As TakeEntry, for a caller that holds m_lock; Retire awaits pushes
    // that have claimed a cell.
    bool TakeEntryLocked(SQueueEntry& entry, CEntryRing::Claimed claimed = CEntryRing::Claimed::kSkip) noexcept
        QV_REQUIRES(m_lock);
    // Spins, then sleeps until an entry comes or the time-out passes.
    bool AwaitEntry(int32_t timeoutMs, bool freedBefore, SQueueEntry& entry) noexcept;
    // Counts an accepted push and wakes a sleeping popper.
    void NoteAccepted(const SQueueEntry& entry, CEntryChain& lane) noexcept;
    // Counts a popped message; now and then the popper reads the lanes'
    // counts to keep MaxCount, about once per half the depth it last saw.
    void NoteDealt() noexcept;
    int64_t MessagesIn() const noexcept;
    void RaiseMaxCount(int32_t count) noexcept;
    // Diverts pushers to the locked path while it has something to do;
    // caller holds m_lock.
    void UpdateDivert() noexcept QV_REQUIRES(m_lock);

    std::array<CEntryChain, kPusherLanes> m_lanes;

    // Written by pushers of null entries.
    alignas(qv::kCacheLineSize) std::atomic<int64_t> m_nullPushes{0};
    // Written by poppers.
    alignas(qv::kCacheLineSize) std::atomic<int32_t> m_dealtCount{0};
    std::atomic<int32_t> m_nextDepthLook{0};  // the dealt count at which a popper next reads the lanes
    std::atomic<int32_t> m_maxCount{0};
    std::atomic<uint32_t> m_popTurn{0};  // the lane a popper looks at first, and its pops in a row
    // Read by every push: poppers asleep on m_pushed, changed under m_lock.
    alignas(qv::kCacheLineSize) std::atomic<int32_t> m_sleepingPoppers{0};
    std::atomic<bool> m_freed{false};
    std::atomic<size_t> m_backlogSize{0};  // mirrors m_backlog.Size()

    // Guards the rest; never taken on the ring's path.
    alignas(qv::kCacheLineSize) mutable CMutex m_lock;
    std::condition_variable m_pushed;  // an entry arrived
    mutable std::condition_variable m_popperCountChanged;
    CEntryBacklog m_backlog QV_GUARDED_BY(m_lock);
    std::atomic<int64_t> m_retiredMessages{0};  // handed out by Retire, no longer counted
    int32_t m_waitingPoppers QV_GUARDED_BY(m_lock) = 0;
    std::atomic<int64_t> m_refusedPushes{0};
    std::atomic<int64_t> m_pushesAfterFree{0};
    std::atomic<int64_t> m_popsAfterFree{0};
    bool m_refusePushes QV_GUARDED_BY(m_lock) = false;
    int32_t m_refuseEvery QV_GUARDED_BY(m_lock) = 0;
    bool m_diverted QV_GUARDED_BY(m_lock) = false;  // what the lanes were told last
    int64_t m_messagePushes QV_GUARDED_BY(m_lock) = 0;
    std::optional<int32_t> m_maxWaiting QV_GUARDED_BY(m_lock);
    std::optional<int32_t> m_maxDelay QV_GUARDED_BY(m_lock);
    std::vector<Setting> m_settingOrder QV_GUARDED_BY(m_lock);
};

}  // namespace container
