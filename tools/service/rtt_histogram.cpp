/*
 * Sorts round trips into buckets whose bounds are computed at compile time, and reads quantiles
 * back out of them. Record touches only atomics; Snapshot copies them into plain values, on which
 * Since and QuantileSeconds then work without touching the live histogram.
 */
#include "tools/service/rtt_histogram.h"

#include <algorithm>
#include <cmath>

namespace qvdemo {

namespace {

constexpr int64_t kFirstDecadeNs = 1000;  // a microsecond
// Tenths of the decade's first bound.
constexpr std::array<int64_t, CRttHistogram::kBoundsPerDecade> kMantissaTenths = {10, 12, 15, 20, 25,
                                                                                  30, 40, 50, 60, 80};
// The exposed bounds: 1, 2.5 and 5 of every decade, at these positions.
constexpr std::array<size_t, 3> kExposedInDecade = {0, 4, 7};
constexpr int64_t kTenths = 10;
constexpr int64_t kDecadeFactor = 10;
constexpr double kNsPerSecond = 1e9;

constexpr std::array<int64_t, CRttHistogram::kBoundCount> MakeBounds() {
    std::array<int64_t, CRttHistogram::kBoundCount> bounds{};
    int64_t decade = kFirstDecadeNs;
    size_t next = 0;
    for (size_t d = 0; d < CRttHistogram::kDecades; ++d, decade *= kDecadeFactor) {
        for (const int64_t tenths : kMantissaTenths) {
            // Multiplying first keeps the half steps: 1000 * 25 / 10 is 2500, whereas 25 / 10
            // alone would truncate to 2.
            bounds[next++] = decade * tenths / kTenths;
        }
    }
    bounds[next] = decade;  // the closing bound, ten seconds
    return bounds;
}

constexpr std::array<int64_t, CRttHistogram::kBoundCount> kBounds = MakeBounds();

}  // namespace

const std::array<int64_t, CRttHistogram::kBoundCount>& CRttHistogram::BoundsNs() noexcept {
    return kBounds;
}

bool CRttHistogram::IsExposedBound(size_t bound) noexcept {
    if (bound == kBoundCount - 1) {
        return true;
    }
    // Bound 14 has position 4 in the second decade, 25 microseconds, and is exposed; bound 13 is
    // not.
    const size_t inDecade = bound % kBoundsPerDecade;
    return std::find(kExposedInDecade.begin(), kExposedInDecade.end(), inDecade) != kExposedInDecade.end();
}

void CRttHistogram::Record(std::chrono::nanoseconds roundTrip) noexcept {
    // A negative duration counts as zero, which also keeps the cast for the sum from turning it
    // into a huge number.
    const int64_t ns = std::max<int64_t>(roundTrip.count(), 0);
    // A bucket holds the values up to and including its bound.
    const auto bucket = static_cast<size_t>(std::lower_bound(kBounds.begin(), kBounds.end(), ns) - kBounds.begin());
    m_buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    m_sumNs.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

CRttHistogram::SSnapshot CRttHistogram::Snapshot() const noexcept {
    SSnapshot snapshot;
    // The sum is loaded apart from the buckets, so a Record running meanwhile may show in one and
    // not the other. The count is added up from the loaded buckets and cannot disagree with them.
    snapshot.sumNs = m_sumNs.load(std::memory_order_relaxed);
    for (size_t i = 0; i < kBucketCount; ++i) {
        snapshot.buckets[i] = m_buckets[i].load(std::memory_order_relaxed);
        snapshot.count += snapshot.buckets[i];
    }
    return snapshot;
}

// `earlier` must be an older snapshot of the same histogram, or the unsigned differences wrap
// around.
CRttHistogram::SSnapshot CRttHistogram::SSnapshot::Since(const SSnapshot& earlier) const noexcept {
    SSnapshot delta;
    for (size_t i = 0; i < kBucketCount; ++i) {
        delta.buckets[i] = buckets[i] - earlier.buckets[i];
    }
    delta.count = count - earlier.count;
    delta.sumNs = sumNs - earlier.sumNs;
    return delta;
}

std::optional<double> CRttHistogram::SSnapshot::QuantileSeconds(double fraction) const noexcept {
    if (count == 0) {
        return std::nullopt;
    }
    // Nearest rank, as the demo's summary ranks its round trips.
    const auto rank = std::max<uint64_t>(
        static_cast<uint64_t>(std::ceil(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(count))), 1);
    uint64_t below = 0;
    for (size_t i = 0; i < kBoundCount; ++i) {
        // The rank is above `below` on every pass, so a bucket that satisfies this is not empty
        // and the division is sound. With four records, all in bucket 1 (1000 to 1200 ns),
        // fraction 0.5 gives rank 2, share 0.5 and 1100 ns.
        if (below + buckets[i] >= rank) {
            const double lower = i == 0 ? 0.0 : static_cast<double>(kBounds[i - 1]);
            const auto upper = static_cast<double>(kBounds[i]);
            const double share = static_cast<double>(rank - below) / static_cast<double>(buckets[i]);
            return (lower + (upper - lower) * share) / kNsPerSecond;
        }
        below += buckets[i];
    }
    // Reached when the rank falls in the last bucket, which has no upper bound to interpolate
    // towards.
    return static_cast<double>(kBounds.back()) / kNsPerSecond;
}

}  // namespace qvdemo
