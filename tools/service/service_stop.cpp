#include "tools/service/service_stop.h"

#include <algorithm>

#include "tools/stop_signal.h"

namespace qvdemo {

namespace {

// One wait at most this long, so that a far deadline never overflows the clock.
constexpr auto kLongestWait = std::chrono::milliseconds(1000);

}  // namespace

CServiceStop::CServiceStop(int64_t runForSeconds)
    : m_end(runForSeconds > 0 ? Clock::now() + std::chrono::seconds(runForSeconds) : Clock::time_point::max()) {}

bool CServiceStop::WaitUntil(Clock::time_point deadline) const {
    while (!CStopSignal::Requested()) {
        const Clock::time_point now = Clock::now();
        if (now >= m_end) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        // Rounded up, so that the wait never ends before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, m_end) - now);
        CStopSignal::WaitFor(std::min<std::chrono::milliseconds>(left, kLongestWait));
    }
    return true;
}

}  // namespace qvdemo
