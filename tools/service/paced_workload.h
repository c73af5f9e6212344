// CPacedWorkload: the service mode's steady traffic. A number of sender
// threads send, between them, `rate` asynchronous and `rate` synchronous
// exchanges a second through the demo's workload (CWorkload's single sends),
// each thread on a schedule of its own, until a stop is requested. A sender
// that falls behind (a slow round trip) does not burst to catch up by more
// than a second's worth. Rate 0 sends nothing: the channel only waits.
//
// The round trips kept for the summary are bounded: past kMaxRoundTrips per
// sender, a uniform sample of that many stands for all of them.
//
// Owned by the host; the workload must outlive Run. Run blocks the calling
// thread until every sender has stopped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "tools/workload.h"

namespace qvdemo {

class CPacedWorkload {
public:
    using Clock = std::chrono::steady_clock;
    // Waits until the deadline or a stop request, whichever comes first;
    // true once a stop has been requested. Called from every sender thread.
    using StopWait = std::function<bool(Clock::time_point deadline)>;

    static constexpr size_t kMaxRoundTrips = size_t{1} << 17;

    CPacedWorkload(CWorkload& sends, int32_t senders, int64_t rate, size_t plugins);

    // Sends until `waitForStop` says a stop was requested; what the senders saw.
    WorkloadTally Run(const StopWait& waitForStop);

private:
    void Pace(int32_t sender, const StopWait& waitForStop, WorkloadTally& tally);

    CWorkload& m_sends;
    const int32_t m_senders;
    const int64_t m_rate;
    const size_t m_plugins;
};

}  // namespace qvdemo
