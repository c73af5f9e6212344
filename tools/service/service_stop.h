// CServiceStop: when the service mode stops: on SIGINT or SIGTERM (the
// process's stop request, CStopSignal), or once --run-for has passed since
// it was made.
//
// Made on the main thread when the service starts; WaitUntil may be called
// from any thread, any number at once.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvdemo {

class CServiceStop {
public:
    using Clock = std::chrono::steady_clock;

    // 0: no time limit.
    explicit CServiceStop(int64_t runForSeconds);

    // Waits until `deadline` or the stop, whichever comes first; true once
    // the service is to stop.
    bool WaitUntil(Clock::time_point deadline) const;

private:
    Clock::time_point m_end;  // max without a limit
};

}  // namespace qvdemo
