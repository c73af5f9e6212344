// CPeriodicCaller: calls one function on a thread of its own at a steady
// pace, once every period counted from Start (a call that ran late is not
// made up by a burst), until Stop, and keeps how long each call took. The
// scrape case's scraper and registrar are two of them.
//
// Owns its thread and the durations. Start and Stop on one thread (the
// measuring thread); the function runs on the caller's own thread only.
// Read Durations after Stop. The destructor stops a caller still running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "bench/latency_recorder.h"

namespace bench {

class CPeriodicCaller {
public:
    // Room for `expected` durations is made up front, so that recording
    // one allocates nothing while the measurement runs.
    CPeriodicCaller(std::chrono::nanoseconds period, std::function<void()> call, std::size_t expected);
    ~CPeriodicCaller();
    CPeriodicCaller(const CPeriodicCaller&) = delete;
    CPeriodicCaller& operator=(const CPeriodicCaller&) = delete;

    // The first call is made at once.
    void Start();
    // Waits for a call under way to return; no call is made after.
    void Stop();

    CLatencyRecorder& Durations() { return m_durations; }

private:
    void Loop();

    const std::chrono::nanoseconds m_period;
    const std::function<void()> m_call;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;  // guarded by m_mutex
    CLatencyRecorder m_durations;
    std::thread m_thread;
};

}  // namespace bench
