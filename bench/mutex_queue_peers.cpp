// The naive mutex-and-condition-variable peers.
#include <cstdint>

#include "bench/arrival_counter.h"
#include "bench/mutex_queue.h"
#include "bench/peers.h"
#include "bench/run_together.h"

namespace bench {

namespace {
constexpr uint64_t kStopValue = 0;
constexpr int32_t kStopRequester = -1;
}  // namespace

Figures MutexQueuePushPull(int32_t producers, int32_t consumers, std::size_t messages) {
    std::vector<CMutexQueue<uint64_t>> queues(static_cast<std::size_t>(consumers));
    CArrivalCounter arrivals;
    arrivals.Expect(messages);
    std::vector<std::thread> consuming;
    for (CMutexQueue<uint64_t>& queue : queues) {
        consuming.emplace_back([&queue, &arrivals] {
            while (queue.Pop() != kStopValue) {
                arrivals.Arrive();
            }
        });
    }
    const double seconds = RunTogether(
        static_cast<std::size_t>(producers),
        [&](std::size_t index) {
            const auto [begin, end] = Share(messages, static_cast<std::size_t>(producers), index);
            std::size_t next = index;
            for (std::size_t i = begin; i < end; ++i) {
                queues[next++ % queues.size()].Push(i + 1);
            }
        },
        [&](std::vector<std::thread>&) { arrivals.Wait(); });
    for (CMutexQueue<uint64_t>& queue : queues) {
        queue.Push(kStopValue);
    }
    JoinAll(consuming);
    return {{"msg/s", seconds > 0.0 ? static_cast<double>(messages) / seconds : 0.0}};
}

Figures MutexQueueRequestReply(int32_t requesters, int32_t responders, std::size_t roundTrips) {
    CMutexQueue<int32_t> requests;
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
                replies[index].Pop();
                if (i >= plan.warmUp) {
                    latencies[index].Add(start, Clock::now());
                }
            }
        },
        JoinAll);
    for (int32_t r = 0; r < responders; ++r) {
        requests.Push(kStopRequester);
    }
    JoinAll(responding);
    CLatencyRecorder all = MergeAll(latencies);
    return RoundTripFigures(all, static_cast<std::size_t>(requesters) * plan.PerSender(), seconds);
}

}  // namespace bench
