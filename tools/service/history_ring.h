// CHistoryRing: the last five minutes of the host's traffic, one point a
// second: answered exchanges per second and the synchronous round trips'
// p99 in that second. Each point is made from the difference between two
// readings of running totals, so a second that passed without a reading
// (a late sampler) spreads over the time that really passed.
//
// Note runs on the sampler's thread, Json on any other; a lock guards the
// ring, held for a copy of at most kSeconds points.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/metrics_collector.h"
#include "tools/service/rtt_histogram.h"

namespace qvdemo {

struct SHistoryPoint {
    int64_t unixMs = 0;  // when the second ended
    double exchangesPerSecond = 0;
    std::optional<double> syncP99Seconds;  // none without an answered synchronous send
};

class CHistoryRing {
public:
    static constexpr size_t kSeconds = 300;

    // A reading taken at `steady` (for the rate) and `unixMs` (the label);
    // the first reading only sets the start, every later one adds a point.
    void Note(std::chrono::steady_clock::time_point steady, int64_t unixMs, const SExchangeReading& reading);

    // Oldest first.
    std::vector<SHistoryPoint> Points() const;
    // {"interval_s": 1, "window_s": 300, "points": [{"t_ms", "exchanges_per_s",
    // "sync_p99_s"}, …]} oldest first, "sync_p99_s" null in a second without
    // an answered synchronous send.
    std::string Json() const;

private:
    mutable std::mutex m_lock;
    std::array<SHistoryPoint, kSeconds> m_points{};
    size_t m_next = 0;  // where the next point goes
    size_t m_size = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastSteady;
    SExchangeReading m_last;
};

}  // namespace qvdemo
