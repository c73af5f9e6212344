#include "bench/periodic_caller.h"

#include <utility>

namespace bench {

CPeriodicCaller::CPeriodicCaller(std::chrono::nanoseconds period, std::function<void()> call, std::size_t expected)
    : m_period(period), m_call(std::move(call)), m_durations(expected) {}

CPeriodicCaller::~CPeriodicCaller() {
    Stop();
}

void CPeriodicCaller::Start() {
    m_thread = std::thread([this] { Loop(); });
}

void CPeriodicCaller::Stop() {
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CPeriodicCaller::Loop() {
    Clock::time_point due = Clock::now();
    while (true) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_until(lock, due, [this] { return m_stopping; })) {
                return;
            }
        }
        const Clock::time_point begin = Clock::now();
        m_call();
        const Clock::time_point end = Clock::now();
        m_durations.Add(begin, end);
        // The next call keeps to the schedule; one that would already be
        // late is made at once, and the schedule starts again from it.
        due += m_period;
        if (due < end) {
            due = end;
        }
    }
}

}  // namespace bench
