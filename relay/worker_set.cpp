#include "relay/worker_set.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "core/as_index.h"
#include "host/os/os.h"

namespace qv {

namespace {

// How long a worker blocks in Pop before it looks at the stop flag again.
constexpr int32_t kPopTimeoutMs = 40;

// The worker set and index of the worker running on this thread, if any:
// the thread's value points to its worker loop's record.
struct RunningWorker {
    const WorkerSet* set = nullptr;
    int32_t index = -1;
};
CORLA2::CThreadValue& RunningWorkerOfThread() noexcept {
    static CORLA2::CThreadValue running;
    return running;
}

}  // namespace

bool WorkerSet::Allocate(IEsbMessageFactory* factory, int32_t maxWaiting, int32_t maxDelay) noexcept {
    m_factory = factory;
    const auto size = static_cast<std::size_t>(m_count);
    m_workers.reset(new (std::nothrow) CQVChannelThread[size]);
    m_handles.reset(new (std::nothrow) CORLA2::THREAD_HANDLE[size]());
    m_queues.reset(new (std::nothrow) IMsgQueue*[size]());
    if (!m_workers || !m_handles || !m_queues) {
        Free();
        return false;
    }
    for (int32_t i = 0; i < m_count; ++i) {
        m_workers[AsIndex(i)].SetOwner(this);
        m_workers[AsIndex(i)].SetIndex(i);
        IMsgQueue* queue = factory->NewQueue();
        if (queue == nullptr) {
            Free();
            return false;
        }
        m_queues[AsIndex(i)] = queue;
        queue->SetMaxDelay(maxDelay);
        queue->SetMaxWaiting(maxWaiting);
    }
    return true;
}

void WorkerSet::Free() noexcept {
    if (m_queues) {
        for (int32_t i = 0; i < m_count; ++i) {
            if (m_queues[AsIndex(i)] != nullptr) {
                m_factory->FreeQueue(m_queues[AsIndex(i)]);
            }
        }
        m_queues.reset();
    }
    m_workers.reset();
    m_handles.reset();
}

IMsgQueue* WorkerSet::Queue(int32_t index) const noexcept {
    return IsAllocated() && index >= 0 && index < m_count ? m_queues[AsIndex(index)] : nullptr;
}

int32_t WorkerSet::Push(IEsbMessage* message, uint64_t tag) noexcept {
    if (!IsAllocated()) {
        return 1;
    }
    // One atomic step instead of a lock around the index; 2^64 messages
    // would take it to wrap.
    uint64_t queue = 0;
    if (m_count > 1) {
        const uint64_t spread = m_roundRobinCount.value.fetch_add(1, std::memory_order_relaxed) + 1;
        queue = spread % static_cast<uint64_t>(m_count);
    }
    return m_queues[queue]->Push(message, tag);
}

void WorkerSet::Start() noexcept {
    for (int32_t i = 0; i < m_count; ++i) {
        m_workers[AsIndex(i)].Start();
        m_handles[AsIndex(i)] = m_workers[AsIndex(i)].GetId();
    }
}

int32_t WorkerSet::WorkLoop(int32_t index) noexcept {
    if (index < 0 || index >= m_count || !IsAllocated()) {
        return 1;
    }
    const RunningWorker self{this, index};
    RunningWorkerOfThread().Set(reinterpret_cast<uintptr_t>(&self));
    while (!IsStopping()) {
        DeliverNext(index, kPopTimeoutMs);
    }
    RunningWorkerOfThread().Set(0);
    return 0;
}

int32_t WorkerSet::WorkerOfThisThread() const noexcept {
    const auto* running =
        reinterpret_cast<const RunningWorker*>(RunningWorkerOfThread().Get());  // NOLINT(performance-no-int-to-ptr)
    return running != nullptr && running->set == this ? running->index : -1;
}

bool WorkerSet::DeliverNext(int32_t index, int32_t timeoutMs) noexcept {
    uint64_t tag = 0;
    IEsbMessage* message = m_queues[AsIndex(index)]->Pop(timeoutMs, &tag);
    if (message == nullptr) {
        return false;
    }
    m_sink.OnPopped(message);
    return true;
}

void WorkerSet::RaiseStopFlag() noexcept {
    // Once the flag is up, workers leave their queues after the message in
    // hand: a push then could wait for room that nobody makes any more.
    if (m_stopFlag.load() != 0) {
        return;
    }
    // A null message wakes a worker blocked in Pop; the flag then ends it.
    // Pushed while the workers still drain, so a full queue makes room.
    for (int32_t i = 0; i < m_count; ++i) {
        m_queues[AsIndex(i)]->Push(nullptr, 0);
    }
    m_stopFlag.store(1);
}

uint32_t WorkerSet::WaitForWorkers(int32_t timeoutMs) noexcept {
    // One wait takes at most kMaxWaitHandles handles, so larger sets wait in
    // batches, all within the one overall limit.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int32_t first = 0; first < m_count; first += static_cast<int32_t>(CORLA2::kMaxWaitHandles)) {
        const auto count =
            static_cast<uint32_t>(std::min<int32_t>(m_count - first, static_cast<int32_t>(CORLA2::kMaxWaitHandles)));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto leftMs = static_cast<int32_t>(std::max<int64_t>(left.count(), 0));
        const uint32_t result = CORLA2::WaitForThreads(count, &m_handles[AsIndex(first)], leftMs);
        if (result != CORLA2::kWaitAllEnded) {
            return result;
        }
    }
    return CORLA2::kWaitAllEnded;
}

void WorkerSet::JoinWorkers() noexcept {
    for (int32_t i = 0; i < m_count && m_workers; ++i) {
        m_workers[AsIndex(i)].Stop(-1);
    }
}

}  // namespace qv
