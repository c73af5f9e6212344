// The atomic wait/notify ping-pong peer.
#include <atomic>
#include <cstdint>
#include <thread>

#include "bench/latency_recorder.h"
#include "bench/peers.h"

namespace bench {

// Both loops run to the same total, so neither side waits for a step the other never makes.
Figures AtomicPingPong(std::size_t roundTrips) {
    const RoundTripPlan plan = PlanRoundTrips(roundTrips, 1);
    const auto total = static_cast<uint32_t>(plan.PerSender());
    std::atomic<uint32_t> ping{0};
    std::atomic<uint32_t> pong{0};
    std::thread responder([&] {
        for (uint32_t i = 1; i <= total; ++i) {
            // Blocks while ping still holds i - 1, so round 1 waits for 0 to become 1. The wait
            // compares values, so a store and notify that come before it are not missed.
            ping.wait(i - 1, std::memory_order_acquire);
            pong.store(i, std::memory_order_release);
            pong.notify_one();
        }
    });
    CLatencyRecorder latencies(plan.each);
    const Clock::time_point begin = Clock::now();
    for (uint32_t i = 1; i <= total; ++i) {
        const Clock::time_point start = Clock::now();
        ping.store(i, std::memory_order_release);
        ping.notify_one();
        pong.wait(i - 1, std::memory_order_acquire);
        // Warm-up trips leave no latency, though total and seconds include them.
        if (i > plan.warmUp) {
            latencies.Add(start, Clock::now());
        }
    }
    const double seconds = SecondsBetween(begin, Clock::now());
    // The responder holds ping and pong by reference, so it must end first.
    responder.join();
    return RoundTripFigures(latencies, total, seconds);
}

}  // namespace bench
