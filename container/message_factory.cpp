/*
 * Makes messages through the ledger and queues into its own list, each behind a fault check that
 * can make the call answer null. FreeQueue retires a queue but leaves it in the list, so a
 * repeated call finds it already freed and is counted as a failure. Problems joins the ledger's
 * findings with the queue counts into one text.
 */
#include "container/message_factory.h"

#include <algorithm>
#include <new>

#include "container/problem_list.h"

namespace container {

IEsbMessage* CMessageFactory::NewMessage() noexcept {
    // Tested before Create, so a planned failure uses up no serial number.
    if (m_newMessageFaults.NextCallFails()) {
        return nullptr;
    }
    return m_ledger.Create();
}

IMsgQueue* CMessageFactory::NewQueue() noexcept {
    if (m_newQueueFaults.NextCallFails()) {
        return nullptr;
    }
    try {
        CMutexLock hold(m_lock);
        // The list holds pointers, so the queue handed out keeps its address when the vector
        // grows.
        m_queues.push_back(std::make_unique<CMsgQueue>());
        return m_queues.back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CMessageFactory::FreeQueue(IMsgQueue* queue) noexcept {
    std::vector<IEsbMessage*> held;
    {
        CMutexLock hold(m_lock);
        // Null never matches, so a null queue ends up in the failure count just like an unknown
        // one.
        auto found = std::find_if(m_queues.begin(), m_queues.end(),
                                  [queue](const auto& made) { return queue != nullptr && made.get() == queue; });
        if (found == m_queues.end() || (*found)->IsFreed()) {
            ++m_freeQueueFailures;
            return;
        }
        // Retiring under the factory lock lets only one of two racing
        // FreeQueue calls on the same queue succeed.
        held = (*found)->Retire();
        ++m_queuesFreed;
    }
    // The container owns whatever was still queued. Released outside the
    // lock: a message that is not ours may run any code in its Release.
    for (IEsbMessage* message : held) {
        message->Release();
    }
}

CMsgQueue* CMessageFactory::QueueAt(size_t index) const {
    CMutexLock hold(m_lock);
    return index < m_queues.size() ? m_queues[index].get() : nullptr;
}

int64_t CMessageFactory::QueuesCreated() const {
    CMutexLock hold(m_lock);
    return static_cast<int64_t>(m_queues.size());
}

int64_t CMessageFactory::QueuesFreed() const {
    CMutexLock hold(m_lock);
    return m_queuesFreed;
}

int64_t CMessageFactory::LiveQueues() const {
    CMutexLock hold(m_lock);
    // Freed queues stay in the list, so they are subtracted: three made and one freed leaves two
    // live.
    return static_cast<int64_t>(m_queues.size()) - m_queuesFreed;
}

int64_t CMessageFactory::FreeQueueFailures() const {
    CMutexLock hold(m_lock);
    return m_freeQueueFailures;
}

std::string CMessageFactory::Problems() const {
    int64_t pushesAfterFree = 0;
    int64_t popsAfterFree = 0;
    {
        // This scope ends before LiveQueues and FreeQueueFailures are called, as both take the
        // same lock. The figures thus come from different moments and agree only when no other
        // thread is using the factory.
        CMutexLock hold(m_lock);
        for (const auto& queue : m_queues) {
            pushesAfterFree += queue->PushesAfterFree();
            popsAfterFree += queue->PopsAfterFree();
        }
    }
    CProblemList problems;
    m_ledger.ReportProblems(problems);
    problems.Add(LiveQueues(), "queue(s) not freed");
    problems.Add(FreeQueueFailures(), "bad FreeQueue call(s)");
    problems.Add(pushesAfterFree, "push(es) into freed queues");
    problems.Add(popsAfterFree, "pop(s) from freed queues");
    return problems.Text();
}

}  // namespace container
