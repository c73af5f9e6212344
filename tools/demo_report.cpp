#include "tools/demo_report.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qvdemo {

namespace {

constexpr double kMedian = 0.50;
constexpr double kTail = 0.99;

// Nearest-rank percentile of ascending values: the smallest value that at
// least `fraction` of them do not exceed.
std::optional<int64_t> Percentile(const std::vector<int64_t>& ascending, double fraction) {
    if (ascending.empty()) {
        return std::nullopt;
    }
    const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(ascending.size())));
    return ascending[rank > 0 ? rank - 1 : 0];
}

}  // namespace

DemoSummary Summarise(RunFacts facts) {
    DemoSummary summary;
    const WorkloadTally& tally = facts.tally;
    const int64_t answered = facts.asyncAnswered + tally.syncAnswered;
    summary.exchangesPerSecond = facts.elapsedSeconds > 0 ? static_cast<double>(answered) / facts.elapsedSeconds : 0;
    summary.asyncLost = std::max<int64_t>(tally.asyncAccepted - facts.asyncAnswered, 0);
    // Every synchronous answer the workers took that no sender collected:
    // those for a slot nobody waited in any more and the stale ones.
    summary.unanswered = summary.asyncLost + tally.syncTimedOut + tally.syncNoResponder;
    summary.syncLate = int64_t{facts.syncCounters.ansEnter} - facts.syncCounters.ansCanTransfer;
    summary.roundTripP50Us = Percentile(tally.roundTripsUs, kMedian);
    summary.roundTripP99Us = Percentile(tally.roundTripsUs, kTail);
    summary.facts = std::move(facts);
    return summary;
}

}  // namespace qvdemo
