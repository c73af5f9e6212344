// The channel's allocation counts: heap allocations per message along each
// path, and the check that the counter sees the library's allocations.
#include "bench/alloc_counter.h"
#include "bench/counting_plugin.h"
#include "bench/qv_contenders.h"
#include "bench/qv_workloads.h"

namespace bench {

namespace {

// Every rig in this file except for its router is built alike, with one worker and this capacity,
// so counts of different paths can be compared.
constexpr int32_t kWorkers = 1;
constexpr int32_t kCapacity = 1000;
// The warm-up before the window, as a fraction of the counted messages: it
// lets every container structure reach its steady size first.
constexpr std::size_t kWarmUpDivisor = 4;

// Gives 0.0 for zero messages instead of dividing by zero. As an example, 1500 allocations over
// 1000 messages come out as 1.5.
double PerMessage(uint64_t count, std::size_t messages) {
    return messages > 0 ? static_cast<double>(count) / static_cast<double>(messages) : 0.0;
}

Figures PerMessageFigures(const alloc::Counts& counts, std::size_t messages) {
    return {{"allocs/msg channel", PerMessage(counts.library, messages)},
            {"allocs/msg total", PerMessage(counts.total, messages)}};
}

// The added one keeps the warm-up from being empty when fewer than four messages are counted: 1000
// messages give 251, 3 give 1.
std::size_t WarmUpCount(std::size_t messages) {
    return messages / kWarmUpDivisor + 1;
}

// Runs `run(false)` (the warm-up) outside the window, then counts around
// `run(true)`.
template <typename Run>
alloc::Counts CountAfterWarmUp(Run run) {
    // Both passes must use the same rig, or the structures grown by the first would not be there
    // for the second.
    run(false);
    alloc::OpenWindow();
    run(true);
    return alloc::CloseWindow();
}

// Both batches of answers are made before the first pass, so building them stays out of the window
// and only the relay itself is counted.
alloc::Counts CountRelay(const container::CChannelLibrary& library, std::size_t messages) {
    CChannelRig rig(library, {kWorkers, kCapacity, RigRouter::kEcho});
    CArrivalCounter arrivals;
    CCountingPlugin plugin(arrivals);
    const std::vector<int32_t> sendIds{rig.Register(&plugin)};
    const std::vector<IEsbMessage*> warm = MakeAnswers(rig, sendIds, WarmUpCount(messages));
    const std::vector<IEsbMessage*> counted = MakeAnswers(rig, sendIds, messages);
    return CountAfterWarmUp([&](bool counting) {
        const auto& answers = counting ? counted : warm;
        // Each pass announces its own batch size before the first push, because warm-up and
        // counted batches differ in length.
        arrivals.Expect(answers.size());
        PushFromRouters(rig.Channel(), answers, 1, arrivals);
    });
}

alloc::Counts CountAsync(const container::CChannelLibrary& library, std::size_t messages) {
    CChannelRig rig(library, {kWorkers, kCapacity, RigRouter::kReference});
    CArrivalCounter arrivals;
    CCountingPlugin plugin(arrivals);
    const std::vector<int32_t> sendIds{rig.Register(&plugin)};
    const std::vector<IEsbMessage*> warm = MakeMessages(rig, WarmUpCount(messages));
    const std::vector<IEsbMessage*> counted = MakeMessages(rig, messages);
    // The flag picks the batch: false sends the warm-up requests, true the counted ones. Each
    // request is sent in one pass only.
    return CountAfterWarmUp([&](bool counting) {
        const auto& requests = counting ? counted : warm;
        arrivals.Expect(requests.size());
        SendAsync(rig.Biz(), requests, sendIds, arrivals);
    });
}

alloc::Counts CountSync(const container::CChannelLibrary& library, RigRouter router, std::size_t messages) {
    CChannelRig rig(library, {kWorkers, kCapacity, router});
    // The echo router answers with the request itself, so one message can serve all round trips of
    // a sender; the reference router needs a request for each.
    const bool reuse = router == RigRouter::kEcho;
    SyncSender warm;
    SyncSender counted;
    // With 1000 messages the warm sender makes 251 round trips and the counted one 1000. Under the
    // echo router each holds a single request, otherwise as many as its round trips.
    for (auto [sender, count] : {std::pair{&warm, WarmUpCount(messages)}, std::pair{&counted, messages}}) {
        sender->reuseAnswers = reuse;
        sender->roundTrips = count;
        sender->requests = MakeMessages(rig, reuse ? 1 : count);
        // Room for the latencies is made here, ahead of the window, so that recording them adds
        // nothing to the counts.
        sender->latencies = CLatencyRecorder(count);
    }
    return CountAfterWarmUp([&](bool counting) { RunSyncSender(rig.Biz(), rig.Factory(), counting ? counted : warm); });
}

}  // namespace

Figures QvAllocations(const container::CChannelLibrary& library, AllocationPath path, std::size_t messages) {
    switch (path) {
        case AllocationPath::kRelay:
            return PerMessageFigures(CountRelay(library, messages), messages);
        case AllocationPath::kAsyncReference:
            return PerMessageFigures(CountAsync(library, messages), messages);
        case AllocationPath::kSyncEcho:
            return PerMessageFigures(CountSync(library, RigRouter::kEcho, messages), messages);
        case AllocationPath::kSyncReference:
            return PerMessageFigures(CountSync(library, RigRouter::kReference, messages), messages);
    }
    // Reached only by a value outside the enumerators; the caller then gets no figures.
    return {};
}

Figures QvCounterCheck(const container::CChannelLibrary& library) {
    CChannelRig rig(library, {kWorkers, kCapacity, RigRouter::kEcho});
    CArrivalCounter arrivals;
    CCountingPlugin plugin(arrivals);
    // The window opens once the rig and the plug-in exist, so their own construction is not
    // counted, only the registration.
    alloc::OpenWindow();
    rig.Register(&plugin);
    const alloc::Counts counts = alloc::CloseWindow();
    return {{"RegisterBiz allocs by library", static_cast<double>(counts.library)}};
}

}  // namespace bench
