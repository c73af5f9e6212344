/*
 * Plans how many round trips each sender makes, joins the senders' samples afterwards and reads
 * the percentiles off the sorted whole. Sorting waits for the first percentile asked for, and a
 * merge makes it due again.
 */
#include "bench/latency_recorder.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {
constexpr double kMedian = 0.50;
constexpr double kP99 = 0.99;
constexpr double kP999 = 0.999;
// Round trips each sender makes before recording starts: a tenth of its
// share, at most this many.
constexpr std::size_t kWarmUpDivisor = 10;
constexpr std::size_t kMaxWarmUp = 200;
}  // namespace

void CLatencyRecorder::Merge(const CLatencyRecorder& other) {
    m_micros.insert(m_micros.end(), other.m_micros.begin(), other.m_micros.end());
    m_sorted = false;
}

double CLatencyRecorder::Percentile(double q) {
    if (m_micros.empty()) {
        return 0.0;
    }
    if (!m_sorted) {
        std::sort(m_micros.begin(), m_micros.end());
        m_sorted = true;
    }
    // The rank counts from 1 and is rounded up: 5 samples at q 0.5 give 2.5, so rank 3 and index
    // 2. A rank below 1 goes straight to index 0, as subtracting 1 from an unsigned 0 would wrap
    // round.
    const double rank = std::ceil(q * static_cast<double>(m_micros.size()));
    const std::size_t index = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
    return m_micros[std::min(index, m_micros.size() - 1)];
}

RoundTripPlan PlanRoundTrips(std::size_t roundTrips, std::size_t senders) {
    // Zero senders count as one, and each sender records at least one round trip. The remainder is
    // dropped: 10 over 3 senders makes 3 each, 9 in all.
    const std::size_t each = std::max<std::size_t>(roundTrips / std::max<std::size_t>(senders, 1), 1);
    return {each, std::min(each / kWarmUpDivisor, kMaxWarmUp)};
}

CLatencyRecorder MergeAll(const std::vector<CLatencyRecorder>& recorders) {
    CLatencyRecorder all;
    for (const CLatencyRecorder& one : recorders) {
        all.Merge(one);
    }
    return all;
}

Figures RoundTripFigures(CLatencyRecorder& latencies, std::size_t roundTrips, double seconds) {
    return {
        {"rt/s", seconds > 0.0 ? static_cast<double>(roundTrips) / seconds : 0.0},
        {"p50 us", latencies.Percentile(kMedian)},
        {"p99 us", latencies.Percentile(kP99)},
        {"p99.9 us", latencies.Percentile(kP999)},
    };
}

}  // namespace bench
