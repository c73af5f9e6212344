// CMessageFactory: the container's message factory. It makes messages
// through its CMessageLedger and queues it keeps for inspection, and can be
// told to fail NewMessage or NewQueue at a chosen call.
//
// Owned by whoever made it, usually a test fixture; AddRef and Release answer
// 1 and change nothing. Every queue it made stays allocated, freed or not,
// until the factory is destroyed, so tests can read a queue after the channel
// handed it back, and a second FreeQueue is counted instead of undefined.
// Any thread may call any operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/fault_injector.h"
#include "container/fault_plan.h"
#include "container/message_ledger.h"
#include "container/msg_queue.h"
#include "container/mutex.h"
#include "container/uncounted.h"
#include "host/message_factory.h"

namespace container {

class CMessageFactory final : public CUncounted<IEsbMessageFactory> {
public:
    CMessageFactory() = default;
    CMessageFactory(const CMessageFactory&) = delete;
    CMessageFactory& operator=(const CMessageFactory&) = delete;

    // A new message owned by the caller, or null when the plan says so.
    IEsbMessage* NewMessage() noexcept override;
    // A new queue lent to the caller, or null when the plan says so.
    IMsgQueue* NewQueue() noexcept override;
    // Releases the messages the queue still holds. A null, unknown or already
    // freed queue changes nothing but the failure count.
    void FreeQueue(IMsgQueue* queue) noexcept override;

    // Test side.
    void SetNewMessageFault(CFaultPlan plan) noexcept { m_newMessageFaults.Arm(plan); }
    void SetNewQueueFault(CFaultPlan plan) noexcept { m_newQueueFaults.Arm(plan); }
    const CFaultInjector& NewMessageFaults() const noexcept { return m_newMessageFaults; }
    const CFaultInjector& NewQueueFaults() const noexcept { return m_newQueueFaults; }

    CMessageLedger& Ledger() noexcept { return m_ledger; }
    const CMessageLedger& Ledger() const noexcept { return m_ledger; }

    // The i-th queue made, in order of creation, or null past the end.
    CMsgQueue* QueueAt(size_t index) const;
    int64_t QueuesCreated() const;
    int64_t QueuesFreed() const;
    int64_t LiveQueues() const;
    // FreeQueue calls with a null, unknown or already freed queue.
    int64_t FreeQueueFailures() const;

    // "" when no message or queue is live and nothing was released, freed,
    // pushed or popped wrongly; otherwise a text naming each problem.
    std::string Problems() const;

private:
    CMessageLedger m_ledger;
    CFaultInjector m_newMessageFaults;
    CFaultInjector m_newQueueFaults;
    mutable CMutex m_lock;  // guards the queue list and its counters
    std::vector<std::unique_ptr<CMsgQueue>> m_queues QV_GUARDED_BY(m_lock);
    int64_t m_queuesFreed QV_GUARDED_BY(m_lock) = 0;
    int64_t m_freeQueueFailures QV_GUARDED_BY(m_lock) = 0;
};

}  // namespace container
