// CHistorySampler: a thread that reads the exchanges and round trips once a
// second into the history, from Start until Stop (or destruction).
//
// Owns its thread; the collector and the ring must outlive it. Start and
// Stop on one thread (the host's main thread).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/service/history_ring.h"
#include "tools/service/metrics_collector.h"

namespace qvdemo {

class CHistorySampler {
public:
    CHistorySampler(CMetricsCollector& collector, CHistoryRing& history);
    ~CHistorySampler();
    CHistorySampler(const CHistorySampler&) = delete;
    CHistorySampler& operator=(const CHistorySampler&) = delete;

    void Start();
    void Stop();

private:
    void Loop();

    CMetricsCollector& m_collector;
    CHistoryRing& m_history;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace qvdemo
