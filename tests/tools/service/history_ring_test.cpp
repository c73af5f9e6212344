// The per-second history: points made from differences of running totals,
// five minutes kept, oldest first, and its JSON.
#include "tools/service/history_ring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qvdemo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kStartMs = 1'700'000'000'000;

// Moves the steady and the wall clock by the same step, so that a point's rate and its time stamp
// can be checked against one Advance.
struct Clock {
    std::chrono::steady_clock::time_point steady{};
    int64_t unixMs = kStartMs;
    void Advance(milliseconds by) {
        steady += by;
        unixMs += by.count();
    }
};

TEST(HistoryRing, APointIsTheRateAndP99SinceTheReadingBefore) {
    CHistoryRing history;
    CRttHistogram roundTrips;
    Clock clock;
    history.Note(clock.steady, clock.unixMs, {1000, roundTrips.Snapshot()});
    EXPECT_TRUE(history.Points().empty()) << "the first reading only starts";

    clock.Advance(seconds(1));
    for (int i = 0; i < 100; ++i) {
        // 98 values of 10 µs and two of 800 µs: the 99th of 100 in order is a slow one, so the p99
        // has to land near 800 µs.
        roundTrips.Record(std::chrono::microseconds(i < 98 ? 10 : 800));
    }
    history.Note(clock.steady, clock.unixMs, {1500, roundTrips.Snapshot()});
    // A late reading: two seconds passed.
    clock.Advance(seconds(2));
    // (2500 - 1500) / 2 s = 500; dividing by the nominal one second would give 1000.
    history.Note(clock.steady, clock.unixMs, {2500, roundTrips.Snapshot()});

    const auto points = history.Points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].unixMs, kStartMs + 1000);
    EXPECT_DOUBLE_EQ(points[0].exchangesPerSecond, 500);
    ASSERT_TRUE(points[0].syncP99Seconds.has_value());
    EXPECT_GT(*points[0].syncP99Seconds, 600e-6);
    EXPECT_LE(*points[0].syncP99Seconds, 800e-6);
    EXPECT_DOUBLE_EQ(points[1].exchangesPerSecond, 500);
    // The histogram did not change between the two readings, so there is nothing to take a p99
    // from, and the earlier value must not be carried over.
    EXPECT_FALSE(points[1].syncP99Seconds.has_value()) << "no synchronous answer in that time";

    const auto json = nlohmann::json::parse(history.Json());
    EXPECT_EQ(json.at("interval_s"), 1);
    EXPECT_EQ(json.at("window_s"), 300);
    ASSERT_EQ(json.at("points").size(), 2u);
    EXPECT_EQ(json["points"][0].at("t_ms"), kStartMs + 1000);
    EXPECT_EQ(json["points"][0].at("exchanges_per_s"), 500.0);
    EXPECT_TRUE(json["points"][1].at("sync_p99_s").is_null());
}

TEST(HistoryRing, KeepsTheLastFiveMinutesOldestFirst) {
    CHistoryRing history;
    Clock clock;
    const CRttHistogram::SSnapshot none;
    // Fifty more than the ring holds. The loop includes its end, which makes kReadings points
    // after the starting reading, so the oldest fifty must have been dropped.
    constexpr uint64_t kReadings = CHistoryRing::kSeconds + 50;
    for (uint64_t i = 0; i <= kReadings; ++i) {
        // Squares give each second a different rate, so a rate tells which reading made the point.
        history.Note(clock.steady, clock.unixMs, {i * i, none});
        clock.Advance(seconds(1));
    }
    const auto points = history.Points();
    ASSERT_EQ(points.size(), CHistoryRing::kSeconds);
    for (size_t i = 1; i < points.size(); ++i) {
        EXPECT_EQ(points[i].unixMs - points[i - 1].unixMs, 1000) << i;
    }
    // Reading i made the point (i² - (i-1)²) = 2i - 1.
    EXPECT_DOUBLE_EQ(points.back().exchangesPerSecond, 2.0 * kReadings - 1);
    // With 300 seconds kept, the last point is from reading 350, 2 * 350 - 1 = 699, and the first
    // from reading 51, 2 * 51 - 1 = 101.
    EXPECT_DOUBLE_EQ(points.front().exchangesPerSecond, 2.0 * (kReadings - CHistoryRing::kSeconds + 1) - 1);
}

}  // namespace
}  // namespace qvdemo
