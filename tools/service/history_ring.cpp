/*
 * Turns running totals into a ring of per-interval points and gives them out oldest first, as a
 * vector or as JSON. Note subtracts the previous reading from the new one, writes at m_next and
 * moves on, overwriting the oldest point once the ring is full. Points copies under the lock; Json
 * builds its text from that copy.
 */
#include "tools/service/history_ring.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace qvdemo {

namespace {

constexpr double kTail = 0.99;
constexpr int kIntervalSeconds = 1;

}  // namespace

void CHistoryRing::Note(std::chrono::steady_clock::time_point steady, int64_t unixMs, const SExchangeReading& reading) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_lastSteady) {
        const double seconds = std::chrono::duration<double>(steady - *m_lastSteady).count();
        SHistoryPoint point;
        point.unixMs = unixMs;
        point.exchangesPerSecond =
            seconds > 0 ? static_cast<double>(reading.exchangesAnswered - m_last.exchangesAnswered) / seconds : 0;
        point.syncP99Seconds = reading.roundTrips.Since(m_last.roundTrips).QuantileSeconds(kTail);
        m_points[m_next] = point;
        m_next = (m_next + 1) % kSeconds;
        m_size = std::min(m_size + 1, kSeconds);
    }
    m_lastSteady = steady;
    m_last = reading;
}

std::vector<SHistoryPoint> CHistoryRing::Points() const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<SHistoryPoint> points;
    points.reserve(m_size);
    for (size_t i = 0; i < m_size; ++i) {
        // Adding kSeconds before subtracting keeps the unsigned index from wrapping. With m_next 3
        // and m_size 3 the walk starts at slot 0; in a full ring with m_next 5 it starts at slot
        // 5, the oldest.
        points.push_back(m_points[(m_next + kSeconds - m_size + i) % kSeconds]);
    }
    return points;
}

std::string CHistoryRing::Json() const {
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    // Points takes m_lock itself and the mutex is not recursive, so Json must not hold it here.
    for (const SHistoryPoint& point : Points()) {
        points.push_back({{"t_ms", point.unixMs},
                          {"exchanges_per_s", point.exchangesPerSecond},
                          {"sync_p99_s", point.syncP99Seconds ? nlohmann::ordered_json(*point.syncP99Seconds)
                                                              : nlohmann::ordered_json(nullptr)}});
    }
    const nlohmann::ordered_json document = {
        {"interval_s", kIntervalSeconds}, {"window_s", kSeconds}, {"points", std::move(points)}};
    return document.dump();
}

}  // namespace qvdemo
