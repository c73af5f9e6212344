/*
 * Runs a thread that takes a reading at once and then one per interval, passing each to the
 * history with a steady time and a wall-clock label. Stop raises m_stop under the lock, wakes the
 * thread and joins it.
 */
#include "tools/service/history_sampler.h"

#include <chrono>

namespace qvdemo {

namespace {

constexpr auto kInterval = std::chrono::seconds(1);

}  // namespace

CHistorySampler::CHistorySampler(CMetricsCollector& collector, CHistoryRing& history)
    : m_collector(collector), m_history(history) {}

CHistorySampler::~CHistorySampler() {
    Stop();
}

void CHistorySampler::Start() {
    // A second Start does nothing while the thread exists; after Stop has joined it, Start can run
    // it anew.
    if (!m_thread.joinable()) {
        m_stop = false;
        m_thread = std::thread([this] { Loop(); });
    }
}

void CHistorySampler::Stop() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CHistorySampler::Loop() {
    // Ticks on a fixed schedule, so that a slow reading does not shift the
    // seconds that follow.
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stop) {
        // The lock is released for the reading, so Stop can set m_stop meanwhile; its join still
        // waits for the reading to end.
        hold.unlock();
        const auto unixMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        m_history.Note(std::chrono::steady_clock::now(), unixMs, m_collector.ReadExchanges());
        hold.lock();
        next += kInterval;
        // When a reading overran, `next` is already past and the wait returns at once, until the
        // schedule has caught up.
        m_wake.wait_until(hold, next, [this] { return m_stop; });
    }
}

}  // namespace qvdemo
