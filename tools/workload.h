// CWorkload: the demo's senders. A number of threads send the asynchronous
// and the synchronous requests of the plan through the channel's business
// facet at once, each alternating between the two kinds, spreading the
// asynchronous ones over the registered plug-ins' send IDs (each stamped with
// its number, CAsyncAnswers), and timing every synchronous round trip.
//
// A stop request (CStopSignal) ends each sender's share before its next
// send; what was sent by then is tallied as usual, the rest as unsent.
//
// Owned by the host; the facet and the factory must outlive Run. Run blocks
// on the calling thread until every sender is done; Sent and SyncAnswered
// may be read from any thread meanwhile (for progress).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/channel_interfaces.h"
#include "host/message_factory.h"
#include "tools/async_answers.h"

namespace qvdemo {

struct WorkloadPlan {
    int64_t asyncCount;
    int64_t syncCount;
    int32_t senders;
    int32_t syncTimeoutMs;
    std::vector<int32_t> sendIds;  // of the registered plug-ins, at least one
    // Stamps every asynchronous request and records what became of it; made
    // for asyncCount sends, it outlives Run.
    CAsyncAnswers* answers;
    // Told every answered synchronous round trip, on the sender's thread,
    // when set (the service mode's histogram).
    std::function<void(std::chrono::nanoseconds)> onRoundTrip = {};
};

// What the senders saw, over all of them.
struct WorkloadTally {
    int64_t asyncSent = 0;
    int64_t asyncAccepted = 0;  // ASYSend answered 0: the router took it
    int64_t asyncRefused = 0;   // any other result: the sender released it
    int64_t syncSent = 0;
    int64_t syncAnswered = 0;
    int64_t syncRefused = 0;            // sent flag false: the sender released it
    int64_t syncTimedOut = 0;           // sent, but no answer within the time-out
    int64_t syncNoResponder = 0;        // the router's status answer: no responder listened, or it could not read it
    int64_t unsent = 0;                 // of the plan, left when the stop was requested
    std::vector<int64_t> roundTripsUs;  // of the answered ones, ascending
};

class CWorkload {
public:
    CWorkload(IBizChannel& biz, IEsbMessageFactory& factory, WorkloadPlan plan);

    WorkloadTally Run();
    // The senders' tallies as one, round trips ascending.
    static WorkloadTally Combine(std::vector<WorkloadTally>& tallies);

    // One exchange of each kind, for a sender of its own (the service
    // mode's paced senders): counted in `tally`, which is the caller's.
    // Sends as the plug-in at this position of the plan's send IDs.
    void SendAsync(size_t plugin, WorkloadTally& tally);
    void SendSync(WorkloadTally& tally);

    int64_t Sent() const noexcept { return m_sent.load(std::memory_order_relaxed); }
    int64_t SyncAnswered() const noexcept { return m_syncAnswered.load(std::memory_order_relaxed); }
    int64_t SyncTimedOut() const noexcept { return m_syncTimedOut.load(std::memory_order_relaxed); }
    int64_t Planned() const noexcept { return m_plan.asyncCount + m_plan.syncCount; }

private:
    // One sender's share of the plan, sent on its own thread.
    void SendShare(int32_t sender, int64_t asyncCount, int64_t syncCount, WorkloadTally& tally);

    IBizChannel& m_biz;
    IEsbMessageFactory& m_factory;
    const WorkloadPlan m_plan;
    std::atomic<int64_t> m_sent{0};
    std::atomic<int64_t> m_syncAnswered{0};
    std::atomic<int64_t> m_syncTimedOut{0};
};

}  // namespace qvdemo
