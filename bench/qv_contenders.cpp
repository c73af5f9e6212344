// The channel's timed contenders: relay, asynchronous and synchronous round
// trips.
#include <cstdio>

#include "bench/counting_plugin.h"
#include "bench/qv_contenders.h"
#include "bench/qv_workloads.h"

namespace bench {

namespace {

constexpr double kNsPerSecond = 1e9;

// A run with no measurable duration yields 0.0 rather than an infinite rate.
double Rate(std::size_t count, double seconds) {
    return seconds > 0.0 ? static_cast<double>(count) / seconds : 0.0;
}

// One counting plug-in per send ID wanted, all arriving at `arrivals`.
struct RegisteredPlugins {
    // The rig is given the address of each element, so this vector takes its full size in the
    // constructor and must not grow or be copied afterwards.
    std::vector<CCountingPlugin<>> plugins;
    std::vector<int32_t> sendIds;

    // Send IDs are stored in plug-in order, so sendIds[i] belongs to plugins[i].
    RegisteredPlugins(CChannelRig& rig, CArrivalCounter& arrivals, int32_t count)
        : plugins(static_cast<std::size_t>(count), CCountingPlugin<>(arrivals)) {
        for (CCountingPlugin<>& plugin : plugins) {
            sendIds.push_back(rig.Register(&plugin));
        }
    }
};

}  // namespace

Figures QvRelay(const container::CChannelLibrary& library, const RelayShape& shape, std::size_t messages) {
    CChannelRig rig(library, {shape.workers, shape.capacity, RigRouter::kEcho});
    CArrivalCounter arrivals;
    RegisteredPlugins registered(rig, arrivals, shape.plugins);
    const std::vector<IEsbMessage*> answers = MakeAnswers(rig, registered.sendIds, messages);
    // The expected count is set before any router thread can push, so that no arrival precedes it.
    arrivals.Expect(messages);
    const double rate = Rate(messages, PushFromRouters(rig.Channel(), answers, shape.routers, arrivals));
    // The time per message is the inverse of the overall rate, not the delay of one message:
    // 2,000,000 msg/s gives 500 ns, however many threads shared the work.
    return {{"msg/s", rate}, {"ns/msg", rate > 0.0 ? kNsPerSecond / rate : 0.0}};
}

Figures QvAsyncRoundTrip(const container::CChannelLibrary& library, int32_t senders, int32_t workers, RigRouter router,
                         std::size_t messages) {
    CChannelRig rig(library, {workers, 1000, router});
    CArrivalCounter arrivals;
    RegisteredPlugins registered(rig, arrivals, senders);
    const std::vector<IEsbMessage*> requests = MakeMessages(rig, messages);
    arrivals.Expect(messages);
    return {{"msg/s", Rate(messages, SendAsync(rig.Biz(), requests, registered.sendIds, arrivals))}};
}

Figures QvSyncRoundTrip(const container::CChannelLibrary& library, const SyncShape& shape, std::size_t roundTrips,
                        const PluggedRouterMaker& plugged) {
    CChannelRig rig(library, {shape.workers, shape.capacity, shape.router}, plugged);
    // Only the echo router answers with the request itself.
    const bool reuse = shape.router == RigRouter::kEcho && !plugged;
    const RoundTripPlan plan = PlanRoundTrips(roundTrips, static_cast<std::size_t>(shape.senders));
    std::vector<SyncSender> senders(static_cast<std::size_t>(shape.senders));
    // All requests and recorders are prepared before the senders start, which keeps their
    // allocation out of the measured time.
    for (SyncSender& sender : senders) {
        sender.reuseAnswers = reuse;
        sender.roundTrips = plan.PerSender();
        sender.warmUp = plan.warmUp;
        sender.requests = MakeMessages(rig, reuse ? 1 : sender.roundTrips);
        sender.latencies = CLatencyRecorder(plan.each);
    }
    const double seconds = RunSyncSenders(rig.Biz(), rig.Factory(), senders);
    CLatencyRecorder all;
    std::size_t failures = 0;
    for (const SyncSender& sender : senders) {
        // Percentiles are taken over the merged durations of all senders, not averaged from each
        // sender's own.
        all.Merge(sender.latencies);
        failures += sender.failures;
    }
    // Failed round trips are reported on standard error and do not stop the run; its figures are
    // still returned.
    if (failures > 0) {
        std::fprintf(stderr, "qvbench: %zu synchronous round trip(s) failed\n", failures);
    }
    const std::size_t total = senders.size() * plan.PerSender();
    Figures figures = RoundTripFigures(all, total, seconds);
    // Elapsed time is shared over the round trips of all senders: 4 senders making 1000 each in
    // 0.02 s give 5000 ns, although each sender spent about 20000 ns on one.
    figures.push_back({"ns/rt", total > 0 ? seconds * kNsPerSecond / static_cast<double>(total) : 0.0});
    return figures;
}

}  // namespace bench
