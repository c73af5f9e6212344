// WorkerSet: the channel's worker queues and threads. Messages pushed in are
// spread round-robin over the queues; worker i drains queue i and hands
// every message it pops to the set's sink.
//
// Owns the queues (from the container's message factory, handed back by
// Free), the worker threads and their handles, the round-robin count and
// the stop flag.
//
// Threads: Allocate, Start, the stops and Free run on the container's
// set-up and management thread, one at a time. Push runs on router
// threads, WorkLoop on the workers, DeliverNext on a worker inside its own
// loop (a delivery that waits for something, and delivers meanwhile). What
// Allocate writes is read afterwards without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/message.h"
#include "host/message_factory.h"
#include "host/os/cache_line.h"
#include "host/os/os.h"
#include "relay/channel_thread.h"

namespace qv {

// Takes each message a worker popped; the message is the sink's from then on.
class InboundSink {
public:
    virtual void OnPopped(IEsbMessage* message) noexcept = 0;

protected:
    ~InboundSink() = default;
};

class WorkerSet {
public:
    explicit WorkerSet(InboundSink& sink) noexcept : m_sink(sink) {}

    // The number of workers Allocate makes; before Allocate only.
    void SetCount(int32_t count) noexcept { m_count = count; }
    // Count() workers with a queue each, configured with the queue settings.
    // False, with every queue handed back, when any part could not be had.
    bool Allocate(IEsbMessageFactory* factory, int32_t maxWaiting, int32_t maxDelay) noexcept;
    // Hands the queues back and destroys the workers; they must have ended.
    void Free() noexcept;
    bool IsAllocated() const noexcept { return m_queues != nullptr; }

    // The configured worker count (0 before SetCount).
    int32_t Count() const noexcept { return m_count; }
    // Queue `index`, or null without one.
    IMsgQueue* Queue(int32_t index) const noexcept;

    // Puts a message into the next queue: message n after construction goes
    // to queue n modulo the count (1, 2, ..., 0). The queue's answer: on 0
    // the queue owns the message, otherwise the caller keeps it. 1 when there
    // are no queues.
    int32_t Push(IEsbMessage* message, uint64_t tag) noexcept;

    void Start() noexcept;
    // Body of worker `index`; 1 for an index without a queue, 0 once stopped.
    int32_t WorkLoop(int32_t index) noexcept;
    // The index of the worker whose thread calls, or -1 when the calling
    // thread is none of this set's workers.
    int32_t WorkerOfThisThread() const noexcept;
    // On worker `index`'s own thread: pops the next message of its queue,
    // waiting at most `timeoutMs`, and hands it to the sink, as the work
    // loop does. False when nothing came.
    bool DeliverNext(int32_t index, int32_t timeoutMs) noexcept;
    // The stop flag is up: workers pop nothing more.
    bool IsStopping() const noexcept { return m_stopFlag.load() != 0; }
    // Wakes every worker and raises the stop flag, unless it is up already.
    void RaiseStopFlag() noexcept;
    // Waits for every worker within one overall limit; the wait's result.
    uint32_t WaitForWorkers(int32_t timeoutMs) noexcept;
    // Waits for every worker without limit.
    void JoinWorkers() noexcept;

private:
    InboundSink& m_sink;
    std::unique_ptr<CQVChannelThread[]> m_workers;
    std::unique_ptr<CORLA2::THREAD_HANDLE[]> m_handles;
    std::unique_ptr<IMsgQueue*[]> m_queues;
    IEsbMessageFactory* m_factory = nullptr;
    int32_t m_count = 0;
    std::atomic<int32_t> m_stopFlag{0};
    // Messages spread so far. Written by every router thread, so on a line
    // of its own.
    CacheLineAtomic<uint64_t> m_roundRobinCount;
};

}  // namespace qv
