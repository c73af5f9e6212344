/*
 * Runs a demo host with standard output silenced and turns its summary into three figures. The
 * overload taking a path fills in default options and empty hooks, then hands over to the other,
 * which does the work. A failed load or run throws, while refused or unanswered exchanges only
 * bring a warning on stderr and the figures are still returned.
 */
#include "bench/demo_workload.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "bench/stdout_silencer.h"

namespace bench {

namespace {

constexpr bool kNoProgress = false;

// A percentile the summary does not hold becomes 0.0.
double Micros(const std::optional<int64_t>& value) {
    return value ? static_cast<double>(*value) : 0.0;
}

}  // namespace

Figures QvDemoWorkload(const std::string& libraryPath) {
    qvdemo::DemoOptions options;
    options.library = libraryPath;
    return QvDemoWorkload(options, {});
}

Figures QvDemoWorkload(const qvdemo::DemoOptions& options, const qvdemo::RunHooks& hooks) {
    qvdemo::CDemoHost host(options, kNoProgress);
    bool ran = false;
    {
        CStdoutSilencer silencer;
        // Run is skipped when Load fails; either failure leaves ran false.
        ran = host.Load() && host.Run(hooks);
    }
    if (!ran) {
        throw std::runtime_error("the demo workload failed: " + host.Error());
    }
    const qvdemo::DemoSummary& summary = host.Report().summary;
    const qvdemo::WorkloadTally& tally = summary.facts.tally;
    const int64_t unanswered = summary.asyncLost + tally.asyncRefused + tally.syncRefused + tally.syncTimedOut;
    if (unanswered > 0) {
        std::fprintf(stderr, "qvbench: %lld demo exchange(s) refused or unanswered\n",
                     static_cast<long long>(unanswered));
    }
    return {{"exchanges/s", summary.exchangesPerSecond},
            {"p50 us", Micros(summary.roundTripP50Us)},
            {"p99 us", Micros(summary.roundTripP99Us)}};
}

}  // namespace bench
