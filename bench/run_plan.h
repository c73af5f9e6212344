// The run plan: how much each case measures (a full run or --quick), the
// shapes of the cases with thread counts capped by the machine's cores,
// and the cases themselves with their contenders. The names defined here
// are also what the targets look the figures up by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/harness.h"
#include "container/channel_library.h"
#include "host/channel_interfaces.h"

namespace bench {

struct RunSettings {
    bool quick = false;
    int repetitions = 0;
    int32_t cores = 1;
    std::size_t relayMessages = 0;
    std::size_t asyncMessages = 0;
    std::size_t syncRoundTrips = 0;        // one sender
    std::size_t sharedSyncRoundTrips = 0;  // all senders together
    std::size_t minRoundTripsEach = 0;     // of each of many senders, at least
    std::size_t allocationMessages = 0;
    // The demo's default workload, this many times over in each run of the
    // scrape case: long enough for tens of scrapes.
    int64_t scrapedWorkloads = 0;
    // Non-empty: the channel's NATS contender signs and checks every
    // message with the keys of this deployment key file (the text is the
    // caller's, kept for the run).
    std::string_view natsKeyFile;

    static RunSettings For(bool quick, int32_t cores);
    // The thread count asked for, or the number of cores when fewer.
    int32_t Capped(int32_t threads) const { return threads < cores ? threads : cores; }
};

// Contender names.
inline const std::string kQv = "qv";
inline const std::string kQvEchoRouter = "qv (echo router)";
inline const std::string kQvReferenceRouter = "qv (reference router)";
inline const std::string kZmqPushPull = "zmq push/pull";
inline const std::string kZmqRequestReply = "zmq req/rep";
inline const std::string kMutexQueue = "mutex queue";
inline const std::string kLockFreeQueue = "lock-free queue";
inline const std::string kAtomicPingPong = "atomic ping-pong";
inline const std::string kFloor = "floor";
inline const std::string kQvCapacityOne = "qv capacity 1";
inline const std::string kQvCapacityMax = "qv capacity 8191";
inline const std::string kQvOnePlugin = "qv 1 plug-in";
inline const std::string kQvMaxPlugins = "qv 8191 plug-ins";
inline const std::string kQvMaxPluginsScraped = "qv 8191 plug-ins scraped";
inline const std::string kCounterCheck = "counter check";
inline const std::string kQvRelay = "qv relay";
inline const std::string kQvAsyncReference = "qv async (reference router)";
inline const std::string kQvSyncEcho = "qv sync (echo router)";
inline const std::string kQvSyncReference = "qv sync (reference router)";

// Case names.
std::string RelayCaseName(int32_t routers, int32_t workers);
std::string AsyncCaseName(int32_t senders, int32_t workers);
std::string SyncCaseName(int32_t senders, int32_t workers);
inline const std::string kScalingCapacityCase = "scaling capacity";
inline const std::string kScalingPluginsCase = "scaling plug-ins";
inline const std::string kAllocationsCase = "allocations";
inline const std::string kDemoCase = "demo workload";
inline const std::string kScrapeCase = "plug-in scrape";

// The shapes the issue asks for, before capping.
inline constexpr int32_t kRouterCounts[] = {1, 4};
inline constexpr int32_t kWorkerCounts[] = {1, 4, 8};
inline constexpr int32_t kSharedWorkers = 4;
// Many synchronous senders sharing few workers.
struct SyncSenderShape {
    int32_t senders;
    int32_t workers;
};
inline constexpr SyncSenderShape kSharedSyncShapes[] = {{8, kSharedWorkers}, {64, kSharedWorkers}, {256, 8}};
inline constexpr int32_t kMaxCapacity = qv::kMaxSendIdCapacity;

// Every case, or when `only` is not empty those whose name contains one of
// its comma-separated parts (a part "=NAME" names one case whole); likewise
// their contenders with `contenders`.
std::vector<Case> BuildCases(const container::CChannelLibrary& library, const RunSettings& settings,
                             const std::string& only, const std::string& contenders);

}  // namespace bench
