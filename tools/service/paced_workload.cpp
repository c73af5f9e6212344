#include "tools/service/paced_workload.h"

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace qvdemo {

namespace {

// A sender behind its schedule by more than this starts a new one from now.
constexpr auto kMaxLag = std::chrono::seconds(1);

// Keeps at most kMaxRoundTrips round trips, a uniform sample of all `seen`
// (reservoir sampling): the one just added stays or takes a random place.
void Bound(std::vector<int64_t>& roundTrips, int64_t seen, std::minstd_rand& random) {
    if (roundTrips.size() <= CPacedWorkload::kMaxRoundTrips) {
        return;
    }
    const int64_t newest = roundTrips.back();
    roundTrips.pop_back();
    const auto place = std::uniform_int_distribution<int64_t>(0, seen - 1)(random);
    if (place < static_cast<int64_t>(roundTrips.size())) {
        roundTrips[static_cast<size_t>(place)] = newest;
    }
}

}  // namespace

CPacedWorkload::CPacedWorkload(CWorkload& sends, int32_t senders, int64_t rate, size_t plugins)
    : m_sends(sends), m_senders(std::max<int32_t>(senders, 1)), m_rate(rate), m_plugins(std::max<size_t>(plugins, 1)) {}

WorkloadTally CPacedWorkload::Run(const StopWait& waitForStop) {
    // Without traffic only the stop is awaited.
    if (m_rate == 0) {
        while (!waitForStop(Clock::time_point::max())) {
        }
        return {};
    }
    // Never more senders than exchanges a second: each sends at least one.
    const auto senders = static_cast<int32_t>(std::min<int64_t>(m_senders, m_rate));
    std::vector<WorkloadTally> tallies(static_cast<size_t>(senders));
    {
        std::vector<std::jthread> threads;
        for (int32_t s = 0; s < senders; ++s) {
            threads.emplace_back([this, s, &waitForStop, &tallies] { Pace(s, waitForStop, tallies[s]); });
        }
    }
    return CWorkload::Combine(tallies);
}

void CPacedWorkload::Pace(int32_t sender, const StopWait& waitForStop, WorkloadTally& tally) {
    const auto senders = static_cast<int32_t>(std::min<int64_t>(m_senders, m_rate));
    // This sender's share of the rate, as the time between its exchanges;
    // the senders start spread over one such interval.
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(senders) / static_cast<double>(m_rate)));
    Clock::time_point next = Clock::now() + interval * sender / senders;
    size_t plugin = static_cast<size_t>(sender) % m_plugins;
    std::minstd_rand random(static_cast<unsigned>(sender) + 1);
    while (!waitForStop(next)) {
        m_sends.SendAsync(plugin, tally);
        plugin = (plugin + 1) % m_plugins;
        m_sends.SendSync(tally);
        Bound(tally.roundTripsUs, tally.syncAnswered, random);
        next += interval;
        const Clock::time_point now = Clock::now();
        if (now - next > kMaxLag) {
            next = now;
        }
    }
}

}  // namespace qvdemo
