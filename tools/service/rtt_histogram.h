// CRttHistogram: the synchronous round-trip times of a running workload in
// fixed buckets, from a microsecond to ten seconds, ten buckets a decade
// (1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8), and one above the last bound. The
// metrics expose every third bound and up (1, 2.5, 5 a decade), which the
// fine buckets add up to exactly; the per-second history takes its p99 from
// the fine ones.
//
// Record is wait-free and allocates nothing: one relaxed increment of a
// bucket and one of the sum, so any number of sender threads may record at
// once. Snapshot may run on any thread meanwhile; it sees every record that
// happened before it, and the bucket counts always add up to its count.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qvdemo {

class CRttHistogram {
public:
    static constexpr size_t kDecades = 7;
    static constexpr size_t kBoundsPerDecade = 10;
    // Upper bounds of the finite buckets; one more bucket holds the rest.
    static constexpr size_t kBoundCount = kDecades * kBoundsPerDecade + 1;
    static constexpr size_t kBucketCount = kBoundCount + 1;

    struct SSnapshot {
        std::array<uint64_t, kBucketCount> buckets{};  // not cumulative
        uint64_t count = 0;
        uint64_t sumNs = 0;

        // What was recorded between `earlier` and this snapshot.
        SSnapshot Since(const SSnapshot& earlier) const noexcept;
        // The value that a fraction (0 to 1) of the records do not exceed,
        // interpolated within its bucket; none without records. Records
        // above the last bound read as the last bound.
        std::optional<double> QuantileSeconds(double fraction) const noexcept;
    };

    // The finite buckets' upper bounds in nanoseconds, ascending.
    static const std::array<int64_t, kBoundCount>& BoundsNs() noexcept;
    // Whether a bound is one of those the metrics expose.
    static bool IsExposedBound(size_t bound) noexcept;

    void Record(std::chrono::nanoseconds roundTrip) noexcept;
    SSnapshot Snapshot() const noexcept;

private:
    std::array<std::atomic<uint64_t>, kBucketCount> m_buckets{};
    std::atomic<uint64_t> m_sumNs{0};
};

}  // namespace qvdemo
