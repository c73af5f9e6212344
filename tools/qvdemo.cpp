// qvdemo: hosts the channel plug-in the way a service container does, on
// the reference container, runs a workload through it and reports the
// channel's management tables and a summary. `qvdemo --help` lists the
// options; the exit codes are in exit_codes.h.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "tools/demo_host.h"
#include "tools/demo_options.h"
#include "tools/exit_codes.h"
#include "tools/report_json.h"
#include "tools/report_text.h"
#include "tools/service/metrics_routes.h"
#include "tools/service/metrics_service.h"
#include "tools/service/service_endpoint.h"
#include "tools/service/service_stop.h"
#include "tools/std_streams.h"
#include "tools/stop_signal.h"
#include "tools/utf8_stdout.h"

namespace {

int ChannelFailed(const std::string& message) {
    std::fprintf(stderr, "qvdemo: %s\n", message.c_str());
    return qvdemo::kExitChannelFailed;
}

// Service mode: the endpoint serves, and the metrics keep their history,
// from the moment the channel is ready until the paced workload has stopped.
bool Serve(const qvdemo::DemoOptions& options, qvdemo::CDemoHost& host) {
    qvdemo::CServiceEndpoint endpoint(options, host);
    qvdemo::CServiceMetrics metrics(qvdemo::MetricsSourcesOf(host));
    qvdemo::AddMetricsRoutes(endpoint.Routes(), metrics);
    const qvdemo::CServiceStop stop(options.runForSeconds);
    const qvdemo::ServiceHooks hooks{
        [&endpoint, &metrics](std::string& error) {
            metrics.Start();
            return endpoint.Start(stdout, error);
        },
        [&stop](qvdemo::CServiceStop::Clock::time_point deadline) { return stop.WaitUntil(deadline); },
        [&endpoint, &metrics] {
            endpoint.Stop();
            metrics.Stop();
        },
        [&metrics](std::chrono::nanoseconds roundTrip) { metrics.RoundTrips().Record(roundTrip); }};
    return host.Serve(hooks);
}

int RunDemo(const qvdemo::DemoOptions& options) {
    qvdemo::CDemoHost host(options, qvdemo::IsTerminal(stderr));
    if (!host.Load()) {
        return ChannelFailed(host.Error());
    }
    if (!options.json) {
        std::fputs(qvdemo::RenderLibraryText(host.Report()).c_str(), stdout);
        std::fflush(stdout);  // out before the run starts, also when standard output is a file
    }
    bool ran = false;
    {
        // The channel's registration notices are the only lines it prints;
        // in JSON mode they go to standard error, so standard output holds
        // the document alone. They arrive in UTF-8 on a UTF-8 terminal, or
        // with --utf8.
        const bool toTerminal = qvdemo::IsUtf8Terminal(options.json ? stderr : stdout);
        const bool convert = options.notices == qvdemo::NoticeText::kUtf8 ||
                             (options.notices == qvdemo::NoticeText::kAuto && toTerminal);
        const qvdemo::CStdoutDiversion diversion(options.json);
        const qvdemo::CUtf8Stdout utf8(convert);
        ran = options.serve ? Serve(options, host) : host.Run();
    }
    if (!ran) {
        return ChannelFailed(host.Error());
    }
    const std::string report =
        options.json ? qvdemo::RenderJson(host.Report()) : qvdemo::RenderResultsText(host.Report());
    std::fputs(report.c_str(), stdout);
    const qvdemo::DemoSummary& summary = host.Report().summary;
    if (summary.unanswered > 0 && !options.allowLoss) {
        const qvdemo::WorkloadTally& tally = summary.facts.tally;
        std::fprintf(stderr,
                     "qvdemo: %lld exchanges were not answered (%lld asynchronous lost, %lld synchronous timed out, "
                     "%lld without a responder); --allow-loss exits 0 all the same\n",
                     static_cast<long long>(summary.unanswered), static_cast<long long>(summary.asyncLost),
                     static_cast<long long>(tally.syncTimedOut), static_cast<long long>(tally.syncNoResponder));
        return qvdemo::kExitUnanswered;
    }
    return qvdemo::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        qvdemo::DemoOptions options;
        if (const auto exitCode = qvdemo::ParseDemoOptions(argc, argv, QV_DEFAULT_LIBRARY, options)) {
            return *exitCode;
        }
        // Ctrl-C or a SIGTERM ends the workload early; the report follows.
        qvdemo::CStopSignal::Install();
        return RunDemo(options);
    } catch (const std::exception& error) {
        return ChannelFailed(std::string("stopped by an error of the host: ") + error.what());
    }
}
