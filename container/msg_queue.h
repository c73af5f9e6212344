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
// A popper that finds the queue empty spins briefly before it sleeps, and a
// push wakes a popper only when one sleeps: a message that follows within
// the spin costs neither side a sleep or a wake-up. For the same reason the
// lock, held for a few instructions at a time, is tried a while before a
// pusher or popper blocks on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "host/message_factory.h"

namespace container {

class CMsgQueue final : public IMsgQueue {
public:
    // The configuration calls, as recorded by SettingOrder.
    enum class Setting { kMaxWaiting, kMaxDelay };

    static constexpr int32_t kPushAccepted = 0;
    static constexpr int32_t kPushRefused = 1;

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
    // The highest Count reached.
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
    // Blocks until at least `count` poppers wait inside Pop; false when the
    // time-out (negative: none) passes first.
    bool AwaitWaitingPoppers(int32_t count, int32_t timeoutMs) const;
    bool IsFreed() const;

    // Called by the factory's FreeQueue: marks the queue freed and hands out
    // the messages it still holds, which the caller then owns.
    std::vector<IEsbMessage*> Retire();

private:
    // Keeps the order of the configuration calls; caller holds m_lock.
    void RecordSetting(Setting setting) noexcept;
    struct Entry {
        IEsbMessage* message;
        uint64_t tag;
    };

    // Spins until an entry is there or the spin budget is spent; true when
    // one is there. Takes no lock.
    bool SpinForEntry() const noexcept;
    // Takes m_lock into `hold`, spinning a little before it blocks.
    void LockSpinning(std::unique_lock<std::mutex>& hold) noexcept;

    mutable std::mutex m_lock;
    std::condition_variable m_pushed;  // an entry arrived
    mutable std::condition_variable m_popperCountChanged;
    std::deque<Entry> m_entries;
    // The size of m_entries, written under m_lock, read by spinning poppers.
    std::atomic<size_t> m_entryCount{0};
    int32_t m_sleepingPoppers = 0;  // poppers asleep on m_pushed
    int32_t m_count = 0;
    int32_t m_maxCount = 0;
    int32_t m_dealtCount = 0;
    int32_t m_waitingPoppers = 0;
    int64_t m_nullPushes = 0;
    int64_t m_refusedPushes = 0;
    int64_t m_pushesAfterFree = 0;
    int64_t m_popsAfterFree = 0;
    bool m_refusePushes = false;
    int32_t m_refuseEvery = 0;
    int64_t m_messagePushes = 0;
    bool m_freed = false;
    std::optional<int32_t> m_maxWaiting;
    std::optional<int32_t> m_maxDelay;
    std::vector<Setting> m_settingOrder;
};

}  // namespace container
