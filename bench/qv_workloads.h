// The workloads the channel's contenders share, timed runs and allocation
// counts alike: making the router's answers up front, pushing them from
// router threads, sending asynchronously from plug-in threads, and one
// synchronous sender's loop.
//
// Called on the measuring thread, which each of them blocks until its
// threads are done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/arrival_counter.h"
#include "bench/channel_rig.h"
#include "bench/latency_recorder.h"

namespace bench {

// `count` answers stamped with the send IDs in turn, owned by the caller.
std::vector<IEsbMessage*> MakeAnswers(CChannelRig& rig, const std::vector<int32_t>& sendIds, std::size_t count);
// `count` new messages owned by the caller.
std::vector<IEsbMessage*> MakeMessages(CChannelRig& rig, std::size_t count);

// `routers` threads push the answers (each its own share) into the channel;
// answers until every one has arrived at `arrivals`, whose Expect the caller
// made. A refused answer is released and counted as arrived. Seconds from
// the start to the last arrival.
double PushFromRouters(IMessageService* channel, const std::vector<IEsbMessage*>& answers, int32_t routers,
                       CArrivalCounter& arrivals);

// One thread per send ID sends its share of the requests with ASYSend; as
// PushFromRouters otherwise.
double SendAsync(IBizChannel* biz, const std::vector<IEsbMessage*>& requests, const std::vector<int32_t>& sendIds,
                 CArrivalCounter& arrivals);

// One synchronous sender. With answers reused (echo router) the answer is
// the next request; otherwise each round trip takes the next request made up
// front and releases its answer.
struct SyncSender {
    std::vector<IEsbMessage*> requests;
    bool reuseAnswers = true;
    std::size_t roundTrips = 0;
    std::size_t warmUp = 0;  // round trips before recording starts
    CLatencyRecorder latencies;
    std::size_t failures = 0;
};
void RunSyncSender(IBizChannel* biz, container::CMessageFactory& factory, SyncSender& sender);

// Runs every sender on its own thread at once; seconds from the start until
// the last has finished.
double RunSyncSenders(IBizChannel* biz, container::CMessageFactory& factory, std::vector<SyncSender>& senders);

}  // namespace bench
