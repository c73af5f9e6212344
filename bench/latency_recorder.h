// CLatencyRecorder: the round-trip times of one measurement, kept whole so
// that the percentiles are exact. Each sender thread fills its own recorder
// (room is made up front, so recording allocates nothing); the measuring
// thread merges them once the senders have been joined.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "bench/harness.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

class CLatencyRecorder {
public:
    explicit CLatencyRecorder(std::size_t expected = 0) { m_micros.reserve(expected); }

    void Add(Clock::time_point from, Clock::time_point to) {
        m_micros.push_back(std::chrono::duration<double, std::micro>(to - from).count());
    }
    void Merge(const CLatencyRecorder& other);
    std::size_t Count() const { return m_micros.size(); }
    // The value below which the fraction `q` (0 to 1) of the samples lie;
    // 0 without samples. Sorts the samples.
    double Percentile(double q);

private:
    std::vector<double> m_micros;
    bool m_sorted = false;
};

// One sender's share of a round-trip measurement: `each` round trips are
// recorded after `warmUp` that are not.
struct RoundTripPlan {
    std::size_t each;
    std::size_t warmUp;
    std::size_t PerSender() const { return each + warmUp; }
};
RoundTripPlan PlanRoundTrips(std::size_t roundTrips, std::size_t senders);

// Every sender's samples in one recorder.
CLatencyRecorder MergeAll(const std::vector<CLatencyRecorder>& recorders);

// The figures of a round-trip measurement: round trips per second over the
// whole run, and the p50, p99 and p99.9 round-trip times in microseconds.
Figures RoundTripFigures(CLatencyRecorder& latencies, std::size_t roundTrips, double seconds);

}  // namespace bench
