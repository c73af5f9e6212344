#include "bench/targets.h"

#include <algorithm>

#include "bench/nats_cases.h"

namespace bench {

namespace {

constexpr double kMinimumDemoRate = 1e6;  // exchanges/s
constexpr double kFloorRatio = 2.0;       // the channel's ns/msg over the floor's
constexpr double kPingPongRatio = 2.5;    // sync 1x1 p50 over the atomic ping-pong's
constexpr double kScrapeChange = 0.10;    // what reading the plug-in table may change
// The fairness the registration tests hold registrations to: no call waits
// a second behind others (the plug-in map's lock lets a waiting writer in
// before new readers, so it waits for the readers already in only).
constexpr double kRegistrationStallUs = 1e6;

std::vector<Target> RelayTargets(const RunSettings& s) {
    const int32_t workers = s.Capped(kSharedWorkers);
    const int32_t routers = s.Capped(kRouterCounts[1]);
    std::vector<Target> targets;
    const auto versusZmq = [&targets](const std::string& relay, double bound) {
        targets.push_back({relay + ": qv / zmq msg/s",
                           {relay, kQv, "msg/s"},
                           {{relay, kZmqPushPull, "msg/s"}},
                           Goal::kAtLeast,
                           bound});
    };
    const std::string oneToMany = RelayCaseName(1, workers);
    const std::string manyToOne = RelayCaseName(routers, 1);
    const std::string manyToMany = RelayCaseName(routers, workers);
    versusZmq(oneToMany, 3.0);
    versusZmq(manyToOne, 1.0);
    versusZmq(manyToMany, 1.0);
    // Every relay case at least as fast as both peers; one to one within
    // twice the floor for the same work.
    for (int32_t routerCount : kRouterCounts) {
        for (int32_t workerCount : kWorkerCounts) {
            const std::string relay = RelayCaseName(s.Capped(routerCount), s.Capped(workerCount));
            const std::string text = relay + ": qv / best of zmq, mutex queue msg/s";
            if (std::any_of(targets.begin(), targets.end(), [&text](const Target& t) { return t.text == text; })) {
                continue;  // two shapes capped to one
            }
            targets.push_back({text,
                               {relay, kQv, "msg/s"},
                               {{relay, kZmqPushPull, "msg/s"}, {relay, kMutexQueue, "msg/s"}},
                               Goal::kAtLeast,
                               1.0});
        }
    }
    const std::string oneToOne = RelayCaseName(1, 1);
    targets.push_back({oneToOne + ": qv / floor ns/msg",
                       {oneToOne, kQv, "ns/msg"},
                       {{oneToOne, kFloor, "ns/msg"}},
                       Goal::kAtMost,
                       kFloorRatio});
    return targets;
}

std::vector<Target> RoundTripTargets(const RunSettings& s) {
    const std::string single = SyncCaseName(1, 1);
    const std::string async = AsyncCaseName(s.Capped(kSharedWorkers), s.Capped(kSharedWorkers));
    std::vector<Target> targets = {
        {single + ": qv p50 / atomic ping-pong p50",
         {single, kQv, "p50 us"},
         {{single, kAtomicPingPong, "p50 us"}},
         Goal::kAtMost,
         kPingPongRatio},
        {single + ": reference / echo router p50",
         {single, kQvReferenceRouter, "p50 us"},
         {{single, kQv, "p50 us"}},
         Goal::kAtMost,
         3.0},
        {async + ": reference / echo router msg/s",
         {async, kQvReferenceRouter, "msg/s"},
         {{async, kQvEchoRouter, "msg/s"}},
         Goal::kAtLeast,
         0.5},
    };
    // Few senders: ahead of ZeroMQ. Many senders: ahead of the better peer.
    for (std::size_t i = 0; i < std::size(kSharedSyncShapes); ++i) {
        const SyncSenderShape& shape = kSharedSyncShapes[i];
        const std::string sync = SyncCaseName(shape.senders, s.Capped(shape.workers));
        const FigureRef zmq{sync, kZmqRequestReply, "rt/s"};
        const FigureRef mutex{sync, kMutexQueue, "rt/s"};
        if (i == 0) {
            targets.push_back({sync + ": qv / zmq rt/s", {sync, kQv, "rt/s"}, {zmq}, Goal::kAtLeast, 1.5});
        } else {
            targets.push_back({sync + ": qv / best of zmq, mutex queue rt/s",
                               {sync, kQv, "rt/s"},
                               {zmq, mutex},
                               Goal::kAtLeast,
                               1.5});
        }
        targets.push_back({sync + ": qv p99 / mutex queue p99",
                           {sync, kQv, "p99 us"},
                           {{sync, kMutexQueue, "p99 us"}},
                           Goal::kAtMost,
                           1.0});
        if (i > 0) {
            // Same topology as ZeroMQ's (a queue per worker), so its tail is the fair bound.
            targets.push_back({sync + ": qv p99 / zmq p99",
                               {sync, kQv, "p99 us"},
                               {{sync, kZmqRequestReply, "p99 us"}},
                               Goal::kAtMost,
                               1.0});
        }
    }
    targets.push_back({kDemoCase + ": exchanges/s",
                       {kDemoCase, kQvReferenceRouter, "exchanges/s"},
                       {},
                       Goal::kAtLeast,
                       kMinimumDemoRate});
    return targets;
}

std::vector<Target> ScalingAndAllocationTargets() {
    std::vector<Target> targets = {
        {"capacity 8191 / 1, ns per round trip",
         {kScalingCapacityCase, kQvCapacityMax, "ns/rt"},
         {{kScalingCapacityCase, kQvCapacityOne, "ns/rt"}},
         Goal::kWithin,
         0.10},
        {"8191 / 1 plug-ins, ns per message",
         {kScalingPluginsCase, kQvMaxPlugins, "ns/msg"},
         {{kScalingPluginsCase, kQvOnePlugin, "ns/msg"}},
         Goal::kWithin,
         0.10},
        {"allocation counter sees the library",
         {kAllocationsCase, kCounterCheck, "RegisterBiz allocs by library"},
         {},
         Goal::kAtLeast,
         1.0},
    };
    for (const std::string& path : {kQvRelay, kQvAsyncReference, kQvSyncEcho, kQvSyncReference}) {
        targets.push_back(
            {path + ": channel allocs/msg", {kAllocationsCase, path, "allocs/msg channel"}, {}, Goal::kAtMost, 0.0});
    }
    // With the reference container the whole path allocates nothing either.
    for (const std::string& path : {kQvAsyncReference, kQvSyncReference}) {
        targets.push_back(
            {path + ": total allocs/msg", {kAllocationsCase, path, "allocs/msg total"}, {}, Goal::kAtMost, 0.0});
    }
    return targets;
}

// Reading the plug-in table ten times a second, as the service endpoint
// does, beside the same workload unread.
std::vector<Target> ScrapeTargets() {
    const auto change = [](const std::string& metric) {
        return Target{kScrapeCase + ": " + metric + " scraped / not",
                      {kScrapeCase, kQvMaxPluginsScraped, metric},
                      {{kScrapeCase, kQvMaxPlugins, metric}},
                      Goal::kWithin,
                      kScrapeChange};
    };
    return {change("exchanges/s"),
            change("p99 us"),
            {kScrapeCase + ": slowest registration call scraped, us",
             {kScrapeCase, kQvMaxPluginsScraped, "registration max us"},
             {},
             Goal::kAtMost,
             kRegistrationStallUs}};
}

// The channel with the NATS router beside the plain client, same server,
// same responders: a small share of a network round trip, most of the bulk
// rate.
std::vector<Target> NatsTargets() {
    std::vector<Target> targets;
    for (int32_t senders : kNatsSyncSenders) {
        const std::string sync = NatsSyncCaseName(senders);
        targets.push_back({sync + ": qv / client p50",
                           {sync, kQvNatsRouter, "p50 us"},
                           {{sync, kNatsClient, "p50 us"}},
                           Goal::kAtMost,
                           1.10});
    }
    const std::string async = NatsAsyncCaseName(kNatsAsyncSenders, kNatsAsyncOutstanding);
    targets.push_back({async + ": qv / client rt/s",
                       {async, kQvNatsRouter, "rt/s"},
                       {{async, kNatsClient, "rt/s"}},
                       Goal::kAtLeast,
                       0.80});
    return targets;
}

}  // namespace

std::vector<Target> Targets(const RunSettings& settings) {
    std::vector<Target> targets = RelayTargets(settings);
    for (std::vector<Target> more :
         {RoundTripTargets(settings), ScrapeTargets(), NatsTargets(), ScalingAndAllocationTargets()}) {
        targets.insert(targets.end(), more.begin(), more.end());
    }
    return targets;
}

}  // namespace bench
