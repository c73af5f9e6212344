// The round-trip histogram: where a value lands, the quantile read from
// bucket differences, and records from many threads at once adding up.
#include "tools/service/rtt_histogram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace qvdemo {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Index of the first bucket that holds anything, or the number of buckets when all are empty. With
// a single record this is the bucket it landed in.
size_t BucketOf(const CRttHistogram::SSnapshot& snapshot) {
    for (size_t i = 0; i < snapshot.buckets.size(); ++i) {
        if (snapshot.buckets[i] != 0) {
            return i;
        }
    }
    return snapshot.buckets.size();
}

TEST(RttHistogram, BoundsRunFromAMicrosecondToTenSecondsTenADecade) {
    const auto& bounds = CRttHistogram::BoundsNs();
    EXPECT_EQ(bounds.front(), 1000);
    EXPECT_EQ(bounds[1], 1200);
    EXPECT_EQ(bounds[CRttHistogram::kBoundsPerDecade], 10000);
    EXPECT_EQ(bounds.back(), 10'000'000'000);
    // The bounds must rise strictly: two equal neighbours would leave a bucket between them that
    // no value could reach.
    for (size_t i = 1; i < bounds.size(); ++i) {
        EXPECT_LT(bounds[i - 1], bounds[i]) << i;
    }
    // 1, 2.5 and 5 a decade, and the closing bound.
    size_t exposed = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
        exposed += CRttHistogram::IsExposedBound(i) ? 1 : 0;
    }
    EXPECT_EQ(exposed, 3 * CRttHistogram::kDecades + 1);
    EXPECT_TRUE(CRttHistogram::IsExposedBound(4));  // 2.5 µs
    EXPECT_FALSE(CRttHistogram::IsExposedBound(3));
}

// Upper bounds are inclusive: 1000 ns stays in bucket 0 while 1001 ns moves to bucket 1, and 9999
// and 10000 ns share bucket 10. Zero and negative durations count in bucket 0, and anything above
// ten seconds goes to an extra bucket at index kBoundCount.
TEST(RttHistogram, AValueLandsInTheFirstBucketWhoseBoundHoldsIt) {
    struct Case {
        int64_t ns;
        size_t bucket;
    };
    const Case cases[] = {{0, 0},
                          {-5, 0},
                          {1000, 0},
                          {1001, 1},
                          {1200, 1},
                          {9999, 10},
                          {10000, 10},
                          {10'000'000'000, CRttHistogram::kBoundCount - 1},
                          {10'000'000'001, CRttHistogram::kBoundCount}};
    for (const Case& c : cases) {
        // A new histogram for each case, because BucketOf reports only the first bucket in use.
        CRttHistogram histogram;
        histogram.Record(nanoseconds(c.ns));
        const auto snapshot = histogram.Snapshot();
        EXPECT_EQ(BucketOf(snapshot), c.bucket) << c.ns << " ns";
        EXPECT_EQ(snapshot.count, 1u);
    }
}

TEST(RttHistogram, QuantileOfTheRecordsSinceAnEarlierSnapshot) {
    CRttHistogram histogram;
    // With no records there is no quantile, rather than a quantile of zero.
    EXPECT_FALSE(histogram.Snapshot().QuantileSeconds(0.99).has_value());
    for (int i = 0; i < 1000; ++i) {
        histogram.Record(microseconds(900));  // before: all slow
    }
    const auto before = histogram.Snapshot();
    for (int i = 0; i < 990; ++i) {
        histogram.Record(microseconds(10));  // the bucket (8, 10] µs
    }
    for (int i = 0; i < 10; ++i) {
        histogram.Record(microseconds(45));  // the bucket (40, 50] µs
    }
    // Taking the difference must drop the 1000 slow records; if they stayed, they would be half of
    // all records and pull the p99 up to the 900 µs bucket.
    const auto since = histogram.Snapshot().Since(before);
    EXPECT_EQ(since.count, 1000u);
    // The sum adds the recorded durations, not bucket bounds: 9,900,000 + 450,000 = 10,350,000 ns.
    EXPECT_EQ(since.sumNs, 990u * 10'000 + 10u * 45'000);
    // Rank 990 of 1000 is the last of the 10 µs records, so p99 stays in (8, 10] µs; rank 1000 is
    // a 45 µs record, so p100 falls in (40, 50] µs. The checks accept any position inside the
    // bucket.
    const double p99 = *since.QuantileSeconds(0.99);
    EXPECT_GT(p99, 8e-6);
    EXPECT_LE(p99, 10e-6);
    const double p100 = *since.QuantileSeconds(1.0);
    EXPECT_GT(p100, 40e-6);
    EXPECT_LE(p100, 50e-6);
    // Beyond the last bound the quantile is the last bound.
    CRttHistogram slow;
    slow.Record(std::chrono::seconds(60));
    EXPECT_DOUBLE_EQ(*slow.Snapshot().QuantileSeconds(0.5), 10.0);
}

TEST(RttHistogram, RecordsFromManyThreadsAllCount) {
    constexpr int kThreads = 4;
    constexpr int kRecordsEach = 100000;
    CRttHistogram histogram;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread's number is captured by value because the loop goes on changing t; the
        // histogram is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&histogram, t] {
            for (int i = 0; i < kRecordsEach; ++i) {
                // Durations cycle through 1 to 5000 µs, shifted by one for each thread, so the
                // threads often record into the same buckets.
                histogram.Record(microseconds(1 + (i + t) % 5000));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const auto snapshot = histogram.Snapshot();
    // All threads have been joined, so the total is exact: 4 × 100000 = 400000. A lost update
    // would leave it short.
    EXPECT_EQ(snapshot.count, uint64_t{kThreads} * kRecordsEach);
    uint64_t sum = 0;
    for (uint64_t bucket : snapshot.buckets) {
        sum += bucket;
    }
    EXPECT_EQ(sum, snapshot.count);
}

}  // namespace
}  // namespace qvdemo
