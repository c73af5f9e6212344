// The naive mutex-and-condition-variable peers.
#include <cstdint>

#include "bench/mutex_queue.h"
#include "bench/peers.h"
#include "bench/queue_push_pull.h"
#include "bench/run_together.h"

namespace bench {

namespace {
// Requests carry the requester's index, which starts at 0, so -1 can't be mistaken for one.
constexpr int32_t kStopRequester = -1;
}  // namespace

Figures MutexQueuePushPull(int32_t producers, int32_t consumers, std::size_t messages) {
    return QueuePushPull<CMutexQueue<uint64_t>>(producers, consumers, messages);
}

// All requesters share one request queue, and each has a reply queue of its own. A request is just
// the requester's index, which tells the responder where to push the answer.
Figures MutexQueueRequestReply(int32_t requesters, int32_t responders, std::size_t roundTrips) {
    CMutexQueue<int32_t> requests;
    // Made at full size at once: a queue holds a mutex and can't be moved, so this vector could
    // not grow.
    std::vector<CMutexQueue<int32_t>> replies(static_cast<std::size_t>(requesters));
    std::vector<std::thread> responding;
    for (int32_t r = 0; r < responders; ++r) {
        responding.emplace_back([&] {
            for (int32_t from = requests.Pop(); from != kStopRequester; from = requests.Pop()) {
                replies[static_cast<std::size_t>(from)].Push(from);
            }
        });
    }
    const RoundTripPlan plan = PlanRoundTrips(roundTrips, static_cast<std::size_t>(requesters));
    std::vector<CLatencyRecorder> latencies;
    for (int32_t r = 0; r < requesters; ++r) {
        latencies.emplace_back(plan.each);  // room made now, not while measuring
    }
    const double seconds = RunTogether(
        static_cast<std::size_t>(requesters),
        [&](std::size_t index) {
            for (std::size_t i = 0; i < plan.PerSender(); ++i) {
                const Clock::time_point start = Clock::now();
                requests.Push(static_cast<int32_t>(index));
                // Waiting here before the next request keeps at most one answer in this
                // requester's queue, so the answer popped belongs to the request just timed.
                replies[index].Pop();
                if (i >= plan.warmUp) {
                    latencies[index].Add(start, Clock::now());
                }
            }
        },
        JoinAll);
    // A responder leaves its loop after popping one stop mark, so there must be one for each, or
    // JoinAll would wait forever.
    for (int32_t r = 0; r < responders; ++r) {
        requests.Push(kStopRequester);
    }
    JoinAll(responding);
    CLatencyRecorder all = MergeAll(latencies);
    // The rate counts the warm-up round trips too, while the percentiles leave them out.
    return RoundTripFigures(all, static_cast<std::size_t>(requesters) * plan.PerSender(), seconds);
}

}  // namespace bench
