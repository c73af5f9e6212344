/*
 * Builds the list of NATS cases for the harness to run later: one synchronous case per sender
 * count, then a single asynchronous one. Each case pairs the channel with the plain client, giving
 * both the same shape and number of round trips. Every contender is wrapped so that an unavailable
 * NATS or a failing run costs only its own figures and not the rest of the benchmark.
 */
#include "bench/nats_cases.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "bench/nats_contenders.h"

namespace bench {

namespace {

// Round trips per repetition: a quick case takes a few seconds in all.
struct NatsAmounts {
    std::size_t syncRoundTrips;        // one sender
    std::size_t sharedSyncRoundTrips;  // all senders together
    std::size_t asyncRoundTrips;
};
constexpr NatsAmounts kFullAmounts = {20000, 80000, 1000000};
constexpr NatsAmounts kQuickAmounts = {2000, 8000, 100000};

// One responder keeps up with one synchronous sender; more senders get a
// few to share (twice as many measured no faster).
constexpr int32_t kSharedResponders = 4;

// Without NATS the contender gets an empty `run`, which RunCases skips and lists as not built.
// Otherwise `run` is wrapped; the wrapper holds copies of the names because it is called long
// after this function has returned.
Contender NatsContender(const std::string& caseName, const std::string& name, std::function<Figures()> run) {
    if (!NatsMeasurable()) {
        return {name, nullptr};
    }
    return {name, [caseName, name, run = std::move(run)]() -> Figures {
                try {
                    return run();
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "qvbench: %s, %s not measured: %s\n", caseName.c_str(), name.c_str(),
                                 error.what());
                    // Empty figures let the run go on: RunCases takes the median of the
                    // repetitions that worked. If all of them fail, the contender has no result at
                    // all, and FindResult answers null for it.
                    return {};
                }
            }};
}

// Both contenders of a case in one shape.
Case NatsCase(const std::string& caseName, const container::CChannelLibrary& library, const NatsShape& shape,
              std::size_t roundTrips, bool sync) {
    // The sync and async functions of each side share a signature, so one choice here serves both
    // contenders.
    const auto qv = sync ? QvNatsSync : QvNatsAsync;
    const auto client = sync ? NatsClientSync : NatsClientAsync;
    // The channel's contender keeps a reference to `library`, which must therefore outlive the
    // cases; the shape is copied into both.
    return {caseName,
            {NatsContender(caseName, kQvNatsRouter,
                           [&library, shape, roundTrips, qv] { return qv(library, shape, roundTrips); }),
             NatsContender(caseName, kNatsClient, [shape, roundTrips, client] { return client(shape, roundTrips); })}};
}

// Eight senders with one request each give "nats sync 8x1"; with 64 in flight each, "nats async
// 8x64".
std::string CaseName(const char* kind, int32_t senders, int32_t outstanding) {
    return std::string("nats ") + kind + " " + std::to_string(senders) + "x" + std::to_string(outstanding);
}

}  // namespace

std::string NatsSyncCaseName(int32_t senders) {
    return CaseName("sync", senders, 1);
}

std::string NatsAsyncCaseName(int32_t senders, int32_t outstanding) {
    return CaseName("async", senders, outstanding);
}

void AddNatsCases(std::vector<Case>& cases, const container::CChannelLibrary& library, const RunSettings& settings) {
    const NatsAmounts& amounts = settings.quick ? kQuickAmounts : kFullAmounts;
    const int32_t workers = settings.Capped(kSharedWorkers);
    for (int32_t senders : kNatsSyncSenders) {
        // A single sender is measured against one responder and one worker. `outstanding` keeps
        // its default of 1, as a synchronous sender has one request in flight.
        const NatsShape shape{.senders = senders,
                              .responders = senders == 1 ? 1 : kSharedResponders,
                              .workers = senders == 1 ? 1 : workers,
                              .keyFile = std::string(settings.natsKeyFile)};
        // These amounts are for all senders together: in a full run 80000 over 8 senders comes to
        // 10000 each.
        const std::size_t roundTrips = senders == 1 ? amounts.syncRoundTrips : amounts.sharedSyncRoundTrips;
        cases.push_back(NatsCase(NatsSyncCaseName(senders), library, shape, roundTrips, true));
    }
    // Eight senders with 64 requests each keep up to 512 in flight at once.
    const NatsShape async{.senders = kNatsAsyncSenders,
                          .outstanding = kNatsAsyncOutstanding,
                          .responders = kSharedResponders,
                          .workers = workers,
                          // Batched publishes measured no faster here
                          // with this many in flight, and far less steady.
                          .sendAsap = true,
                          .keyFile = std::string(settings.natsKeyFile)};
    cases.push_back(NatsCase(NatsAsyncCaseName(kNatsAsyncSenders, kNatsAsyncOutstanding), library, async,
                             amounts.asyncRoundTrips, false));
}

}  // namespace bench
