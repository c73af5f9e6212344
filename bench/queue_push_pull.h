// QueuePushPull: the push/pull shape over blocking queues of any kind, one
// queue per consumer thread. `producers` threads spread `messages` over the
// queues, each producer in turn over every queue and starting at its own;
// the consumers pop until a stop value. Figure: msg/s, from the start until
// the last message has been popped.
//
// `Queue` is default-constructible and has Push(uint64_t) and Pop(), which
// blocks until a value is there; any number of threads may push at once,
// one pops. Called on the measuring thread, which it blocks until its
// threads are joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/arrival_counter.h"
#include "bench/harness.h"
#include "bench/run_together.h"

namespace bench {

inline constexpr uint64_t kStopValue = 0;

template <typename Queue>
Figures QueuePushPull(int32_t producers, int32_t consumers, std::size_t messages) {
    std::vector<Queue> queues(static_cast<std::size_t>(consumers));
    CArrivalCounter arrivals;
    arrivals.Expect(messages);
    std::vector<std::thread> consuming;
    for (Queue& queue : queues) {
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
    for (Queue& queue : queues) {
        queue.Push(kStopValue);
    }
    JoinAll(consuming);
    return {{"msg/s", seconds > 0.0 ? static_cast<double>(messages) / seconds : 0.0}};
}

}  // namespace bench
