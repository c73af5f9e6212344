// CDeliveryLane: one of the router's delivery threads with its own queue of
// answers, pushed in the order they were filed. Several lanes let answers
// to different senders go out side by side without a shared lock.
//
// Filing takes the lane's own lock for a few instructions and wakes the
// thread only when it sleeps; the thread takes the whole queue per lock,
// and spins a little before it sleeps, so a busy lane neither sleeps nor
// needs waking. Before each push it waits the router's delay, cut short by
// Stop.
//
// Owned by its CRouter. The answers it holds are the router's: the lane
// hands each to `deliver`, and releases those still queued when it stops.
// Any thread may file; Stop runs once, on the owner's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "container/change_signal.h"
#include "container/mutex.h"
#include "host/channel_interfaces.h"
#include "host/message.h"
#include "host/os/cache_line.h"

namespace container {

struct SPendingAnswer {
    IEsbMessage* answer;
    IMessageService* channel;
    int32_t sendId;
    uint32_t lane;  // the lane it was filed to, and goes back to from the held list
};

class CDeliveryLane {
public:
    using Deliver = std::function<void(const SPendingAnswer&)>;

    // `delayMs` is read before each push; `deliver` pushes one answer;
    // `changed` is notified after each, once the lane counts it as gone.
    CDeliveryLane(Deliver deliver, const std::atomic<int32_t>& delayMs, CChangeSignal& changed);
    ~CDeliveryLane();
    CDeliveryLane(const CDeliveryLane&) = delete;
    CDeliveryLane& operator=(const CDeliveryLane&) = delete;

    // Appends the answers in order; false (filing none) when memory runs
    // out, and the caller keeps them.
    bool File(const SPendingAnswer* answers, size_t count) noexcept;
    // Nothing queued and no answer on its way.
    bool Idle() const noexcept { return m_pending.load(std::memory_order_seq_cst) == 0; }
    // Ends the thread, cutting a delay short; the answer it waited with and
    // every queued one are released.
    void Stop() noexcept;

private:
    void Loop() noexcept;
    // Waits until answers are filed or Stop; false on Stop.
    bool AwaitFiled() noexcept QV_REQUIRES(m_lock);
    // Pushes the batch in order; false when Stop cut a delay short.
    bool PushBatch() noexcept QV_REQUIRES(m_lock);

    Deliver m_deliver;
    const std::atomic<int32_t>& m_delayMs;
    CChangeSignal& m_changed;
    // Filed or taken but not yet pushed; read by the router's sync points.
    alignas(qv::kCacheLineSize) std::atomic<int64_t> m_pending{0};
    // Guards m_filed, m_sleeping and m_stopping.
    alignas(qv::kCacheLineSize) CMutex m_lock;
    std::condition_variable m_wake;  // filed while asleep, or stop
    std::vector<SPendingAnswer> m_filed QV_GUARDED_BY(m_lock);
    std::atomic<size_t> m_filedCount{0};  // mirrors m_filed.size() for the spin
    bool m_sleeping QV_GUARDED_BY(m_lock) = false;
    bool m_stopping QV_GUARDED_BY(m_lock) = false;
    // The thread's own: the batch it took, swapped with m_filed so both
    // keep their capacity.
    std::vector<SPendingAnswer> m_batch;
    std::thread m_thread;
};

}  // namespace container
