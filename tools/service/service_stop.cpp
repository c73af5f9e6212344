#include "tools/service/service_stop.h"

#include <algorithm>
#include <thread>

namespace qvdemo {

namespace {

// Longest single sleep, so that a stop is noticed soon.
constexpr auto kLongestSleep = std::chrono::milliseconds(50);

}  // namespace

CServiceStop::CServiceStop(int64_t runForSeconds)
    : m_end(runForSeconds > 0 ? Clock::now() + std::chrono::seconds(runForSeconds) : Clock::time_point::max()) {}

bool CServiceStop::WaitUntil(Clock::time_point deadline) const {
    while (true) {
        const Clock::time_point now = Clock::now();
        if (now >= m_end) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>({deadline - now, m_end - now, kLongestSleep}));
    }
}

}  // namespace qvdemo
