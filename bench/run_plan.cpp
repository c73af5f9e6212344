/*
 * Builds the list of cases to measure, each a name with contenders whose measurements are stored
 * as functions to be called later. RunSettings::For picks the amounts and the core count; the Add
 * functions here copy the amounts they need into closures and append their cases, and BuildCases
 * then filters the list by name. The closures refer to the library without owning it, so it has to
 * outlive the cases.
 */
#include "bench/run_plan.h"

#include <algorithm>

#include "bench/demo_workload.h"
#include "bench/floor_rig.h"
#include "bench/nats_cases.h"
#include "bench/peers.h"
#include "bench/qv_contenders.h"
#include "bench/scrape_workload.h"

namespace bench {

namespace {

// Used where capacity is not what the case varies; the scaling cases set their own.
constexpr int32_t kDefaultCapacity = 1000;

// How much one repetition of each case measures. The quick run stays well
// under a minute on two cores.
constexpr RunSettings kFullRun = {.quick = false,
                                  .repetitions = 5,
                                  .relayMessages = 200000,
                                  .asyncMessages = 100000,
                                  .syncRoundTrips = 50000,
                                  .sharedSyncRoundTrips = 100000,
                                  .minRoundTripsEach = 400,
                                  .allocationMessages = 20000,
                                  .scrapedWorkloads = 5,
                                  .natsKeyFile = {}};
// Neither plan names `cores`, which therefore starts at its default of 1 until RunSettings::For
// sets it. The key file is left empty for the caller to fill in.
constexpr RunSettings kQuickRun = {.quick = true,
                                   .repetitions = 3,
                                   .relayMessages = 20000,
                                   .asyncMessages = 10000,
                                   .syncRoundTrips = 3000,
                                   .sharedSyncRoundTrips = 8000,
                                   .minRoundTripsEach = 100,
                                   .allocationMessages = 2000,
                                   .scrapedWorkloads = 1,
                                   .natsKeyFile = {}};

// Each distinct count of `counts` once capped, in order.
template <std::size_t N>
std::vector<int32_t> CappedCounts(const int32_t (&counts)[N], const RunSettings& settings) {
    std::vector<int32_t> capped;
    for (int32_t count : counts) {
        const int32_t threads = settings.Capped(count);
        // On two cores the worker counts 1, 4 and 8 become 1, 2 and 2, giving {1, 2}. Without this
        // check the same case would be added twice under one name.
        if (std::find(capped.begin(), capped.end(), threads) == capped.end()) {
            capped.push_back(threads);
        }
    }
    return capped;
}

// A peer that needs an optional library; without it the peer stays in its
// case as not built.
Contender OptionalPeer(bool built, const std::string& name, std::function<Figures()> run) {
    // An empty function is what marks the peer as not built. The closure passed in is compiled
    // either way, so the peer functions it calls must be declared even in a build without their
    // library.
    return {name, built ? std::move(run) : nullptr};
}

// True when one of the comma-separated parts of `only` is part of `name`,
// or is `name` itself when the part starts with '=' (so "=sync 1x1" leaves
// out "nats sync 1x1").
bool Selected(const std::string& name, const std::string& only) {
    std::size_t from = 0;
    // For "relay,sync" the parts start at 0 and 6. The last part has no comma, so `comma` becomes
    // the length, 10, and `from` then becomes 11, which ends the loop.
    while (from <= only.size()) {
        const std::size_t comma = std::min(only.find(',', from), only.size());
        const std::string part = only.substr(from, comma - from);
        const bool exact = part.starts_with('=');
        // "=sync 1x1" is compared whole without its '=', while "sync" is found anywhere in the
        // name. Both comparisons are case-sensitive.
        if (exact ? name == part.substr(1) : name.find(part) != std::string::npos) {
            return true;
        }
        from = comma + 1;
    }
    return false;
}

// Adds one case for each pair of router and worker counts left after capping: six on eight cores,
// four on two. Every contender in a case gets the same thread counts and number of messages, which
// is what makes their figures comparable.
void AddRelayCases(std::vector<Case>& cases, const container::CChannelLibrary& library, const RunSettings& s) {
    for (int32_t routers : CappedCounts(kRouterCounts, s)) {
        for (int32_t workers : CappedCounts(kWorkerCounts, s)) {
            Case relay{RelayCaseName(routers, workers), {}};
            const std::size_t messages = s.relayMessages;
            // The third number is how many plug-ins take part, here one; AddScalingCases varies
            // it.
            relay.contenders.push_back({kQv, [&library, routers, workers, messages] {
                                            return QvRelay(library, {routers, workers, 1, kDefaultCapacity}, messages);
                                        }});
            relay.contenders.push_back(
                {kFloor, [routers, workers, messages] { return FloorRelay(routers, workers, messages); }});
            relay.contenders.push_back(OptionalPeer(kHaveZmq, kZmqPushPull, [routers, workers, messages] {
                return ZmqPushPull(routers, workers, messages);
            }));
            relay.contenders.push_back(
                {kMutexQueue, [routers, workers, messages] { return MutexQueuePushPull(routers, workers, messages); }});
            relay.contenders.push_back(OptionalPeer(kHaveLockFreeQueue, kLockFreeQueue, [routers, workers, messages] {
                return LockFreeQueuePushPull(routers, workers, messages);
            }));
            cases.push_back(std::move(relay));
        }
    }
}

void AddRoundTripCases(std::vector<Case>& cases, const container::CChannelLibrary& library, const RunSettings& s) {
    // Both counts are capped alike, so this case stays square: 4x4 on four cores or more, 2x2 on
    // two.
    const int32_t asyncSenders = s.Capped(kSharedWorkers);
    const int32_t workers = s.Capped(kSharedWorkers);
    const std::size_t asyncMessages = s.asyncMessages;
    // The two contenders differ just in the router, so the gap between them shows what the
    // reference router costs compared with the echo.
    cases.push_back({AsyncCaseName(asyncSenders, workers),
                     {{kQvEchoRouter,
                       [&library, asyncSenders, workers, asyncMessages] {
                           return QvAsyncRoundTrip(library, asyncSenders, workers, RigRouter::kEcho, asyncMessages);
                       }},
                      {kQvReferenceRouter, [&library, asyncSenders, workers, asyncMessages] {
                           return QvAsyncRoundTrip(library, asyncSenders, workers, RigRouter::kReference,
                                                   asyncMessages);
                       }}}});

    const std::size_t single = s.syncRoundTrips;
    Case one{SyncCaseName(1, 1), {}};
    one.contenders.push_back({kQv, [&library, single] { return QvSyncRoundTrip(library, {1, 1}, single); }});
    // The router follows the capacity in the braces, so the capacity has to be written out to
    // reach it; the plain contender above leaves both at their defaults.
    one.contenders.push_back(
        {kQvReferenceRouter, [&library, single] {
             return QvSyncRoundTrip(library, {1, 1, kDefaultCapacity, RigRouter::kReference}, single);
         }});
    one.contenders.push_back(
        OptionalPeer(kHaveZmq, kZmqRequestReply, [single] { return ZmqRequestReply(1, 1, single); }));
    one.contenders.push_back({kMutexQueue, [single] { return MutexQueueRequestReply(1, 1, single); }});
    one.contenders.push_back({kAtomicPingPong, [single] { return AtomicPingPong(single); }});
    cases.push_back(std::move(one));

    for (const SyncSenderShape& shape : kSharedSyncShapes) {
        // Unlike the workers, the senders are not capped, so they may far outnumber the cores. In
        // a full run 256 senders need 256 * 400 = 102400 round trips, more than the shared 100000,
        // while 64 need 25600 and the shared figure stands. In a quick run 256 * 100 = 25600
        // replaces 8000.
        const int32_t senders = shape.senders;
        // Hundreds of senders each make enough round trips to be measured
        // past their start.
        const std::size_t shared =
            std::max(s.sharedSyncRoundTrips, static_cast<std::size_t>(senders) * s.minRoundTripsEach);
        // The case name carries this capped figure: the 256x8 shape becomes "sync 256x4" on four
        // cores.
        const int32_t sharedWorkers = s.Capped(shape.workers);
        Case many{SyncCaseName(senders, sharedWorkers), {}};
        many.contenders.push_back({kQv, [&library, senders, sharedWorkers, shared] {
                                       return QvSyncRoundTrip(library, {senders, sharedWorkers}, shared);
                                   }});
        many.contenders.push_back(OptionalPeer(kHaveZmq, kZmqRequestReply, [senders, sharedWorkers, shared] {
            return ZmqRequestReply(senders, sharedWorkers, shared);
        }));
        many.contenders.push_back({kMutexQueue, [senders, sharedWorkers, shared] {
                                       return MutexQueueRequestReply(senders, sharedWorkers, shared);
                                   }});
        cases.push_back(std::move(many));
    }
}

// What qvdemo runs with no options, measured as the demo measures it.
void AddDemoCase(std::vector<Case>& cases, const container::CChannelLibrary& library) {
    // The workload gets the library's path rather than the open library, and takes no amount from
    // the settings, so a quick run does not shorten it.
    cases.push_back({kDemoCase, {{kQvReferenceRouter, [&library] { return QvDemoWorkload(library.Path()); }}}});
}

// The demo's workload with every send ID held by a plug-in, without and with
// the plug-in table read ten times a second, as the service endpoint reads it.
void AddScrapeCase(std::vector<Case>& cases, const container::CChannelLibrary& library, const RunSettings& s) {
    const int64_t workloads = s.scrapedWorkloads;
    const auto run = [&library, workloads](bool scraped) {
        // The inner closure copies `workloads` and `scraped` because it is called long after this
        // function and `run` are gone. The library is captured by reference and remains the
        // caller's.
        return [&library, workloads, scraped] { return QvScrapedDemoWorkload(library.Path(), {scraped, workloads}); };
    };
    cases.push_back({kScrapeCase, {{kQvMaxPlugins, run(false)}, {kQvMaxPluginsScraped, run(true)}}});
}

void AddScalingCases(std::vector<Case>& cases, const container::CChannelLibrary& library, const RunSettings& s) {
    const std::size_t roundTrips = s.syncRoundTrips;
    const auto sync = [&library, roundTrips](int32_t capacity) {
        return [&library, roundTrips, capacity] { return QvSyncRoundTrip(library, {1, 1, capacity}, roundTrips); };
    };
    // One sender and one worker in both contenders leaves the capacity as the one difference.
    cases.push_back({kScalingCapacityCase, {{kQvCapacityOne, sync(1)}, {kQvCapacityMax, sync(kMaxCapacity)}}});
    const std::size_t messages = s.relayMessages;
    const auto relay = [&library, messages](int32_t plugins) {
        // The capacity stays at its maximum for both contenders, so that the number of plug-ins
        // alone changes and the larger number still fits.
        return [&library, messages, plugins] { return QvRelay(library, {1, 1, plugins, kMaxCapacity}, messages); };
    };
    // The names hold the number 8191 as plain text, so they do not follow a change of
    // kMaxCapacity. kQvMaxPlugins also names a contender of the scrape case, and a contender
    // filter selects it in both.
    cases.push_back({kScalingPluginsCase, {{kQvOnePlugin, relay(1)}, {kQvMaxPlugins, relay(kMaxCapacity)}}});
}

void AddAllocationCase(std::vector<Case>& cases, const container::CChannelLibrary& library, const RunSettings& s) {
    const std::size_t messages = s.allocationMessages;
    const auto path = [&library, messages](AllocationPath which) {
        return [&library, messages, which] { return QvAllocations(library, which, messages); };
    };
    // The counter check takes no message count; the four paths after it all use the same one, so
    // their totals can be compared directly.
    cases.push_back({kAllocationsCase,
                     {{kCounterCheck, [&library] { return QvCounterCheck(library); }},
                      {kQvRelay, path(AllocationPath::kRelay)},
                      {kQvAsyncReference, path(AllocationPath::kAsyncReference)},
                      {kQvSyncEcho, path(AllocationPath::kSyncEcho)},
                      {kQvSyncReference, path(AllocationPath::kSyncReference)}}});
}

}  // namespace

RunSettings RunSettings::For(bool quick, int32_t cores) {
    RunSettings settings = quick ? kQuickRun : kFullRun;
    // At least one core is assumed, since Capped would otherwise turn every thread count into 0
    // when the core count could not be found.
    settings.cores = std::max(cores, 1);
    return settings;
}

std::string RelayCaseName(int32_t routers, int32_t workers) {
    // Gives "relay 4x8" for four routers and eight workers. The cases are named by their capped
    // counts, so a lookup by name has to cap them the same way.
    return "relay " + std::to_string(routers) + "x" + std::to_string(workers);
}

std::string AsyncCaseName(int32_t senders, int32_t workers) {
    return "async rt " + std::to_string(senders) + "x" + std::to_string(workers);
}

std::string SyncCaseName(int32_t senders, int32_t workers) {
    // Gives "sync 64x4". The senders come first, as they do in the asynchronous names.
    return "sync " + std::to_string(senders) + "x" + std::to_string(workers);
}

std::vector<Case> BuildCases(const container::CChannelLibrary& library, const RunSettings& settings,
                             const std::string& only, const std::string& contenders) {
    std::vector<Case> cases;
    AddRelayCases(cases, library, settings);
    AddRoundTripCases(cases, library, settings);
    AddNatsCases(cases, library, settings);
    AddScalingCases(cases, library, settings);
    AddDemoCase(cases, library);
    AddScrapeCase(cases, library, settings);
    AddAllocationCase(cases, library, settings);
    if (!only.empty()) {
        // Dropping cases before looking at contenders means a contender filter applies just within
        // the cases that `only` has kept.
        std::erase_if(cases, [&only](const Case& benchCase) { return !Selected(benchCase.name, only); });
    }
    if (!contenders.empty()) {
        for (Case& benchCase : cases) {
            std::erase_if(benchCase.contenders,
                          [&contenders](const Contender& contender) { return !Selected(contender.name, contenders); });
        }
        // A case that has lost all its contenders would have nothing to run, so it goes too. When
        // nothing is left the caller gets an empty list and reports the filters.
        std::erase_if(cases, [](const Case& benchCase) { return benchCase.contenders.empty(); });
    }
    return cases;
}

}  // namespace bench
