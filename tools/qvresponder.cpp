// qvresponder: a service process behind the NATS router. It subscribes to
// the request subject in a queue group (several responders share the load),
// answers each request as the loopback router does, optionally after a
// simulated work time or not at all for a seeded fraction, and replies.
// With --key-file, requests must carry the deployment key's authentication
// code (others are dropped and counted) and answers carry it too.
// SIGINT or SIGTERM drains the connection (requests that arrived are still
// answered) and prints a summary line. Exit codes as qvdemo's (exit_codes.h).
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "container/message_factory.h"
#include "container/nats/nats_library.h"
#include "container/nats/nats_responder.h"
#include "container/url_credentials.h"
#include "tools/exit_codes.h"
#include "tools/help_formatter.h"
#include "tools/nats_options.h"

namespace {

// The help text of --work-ms and the option's range check must agree on this limit; the text
// spells it out as a literal 60000.
constexpr int32_t kMaxWorkMs = 60000;
// Upper limit handed to Drain once a stop signal has come.
constexpr int32_t kDrainTimeoutMs = 5000;
constexpr double kDefaultServerWaitSeconds = 5;
// Also keeps the conversion to milliseconds in range: 3600 s becomes 3,600,000, which fits the
// int32_t that startWaitMs is cast to.
constexpr double kMaxServerWaitSeconds = 3600;
constexpr double kMsPerSecond = 1000.0;

// What the command line yields: settings that go to the responder, and `quiet`, which concerns
// only what Serve prints. Parse fills it in place, and Serve takes it as const and works on a copy
// of the settings.
struct SOptions {
    container::CNatsResponder::SSettings responder;
    bool quiet = false;
};

// Parses the command line; an exit code when the program should end now.
std::optional<int> Parse(int argc, char** argv, SOptions& options) {
    // CLI11 keeps references to the variables bound below and writes to them during app.parse, so
    // each of them, the locals included, has to live until the parse is over.
    CLI::App app(
        "qvresponder answers the requests that qv channels send through the NATS router,\n"
        "as the loopback router would, until SIGINT or SIGTERM.",
        "qvresponder");
    app.footer(
        "Credentials come from a file or an environment variable, never from the command\n"
        "line; --server tls://host:port asks for TLS, which checks the server's certificate\n"
        "and host name. URLs are shown with their credentials masked.\n"
        "\n"
        "Exit codes: 0 stopped by a signal after draining; 1 no connection or subscription\n"
        "(the reason on standard error); 2 usage error; 3 stopped after draining, but\n"
        "requests were dropped unread for a slow consumer (raise --pending-messages or\n"
        "--pending-bytes, or add responders). On exit one line: served, failed (left\n"
        "unanswered on purpose), undecodable (given an error reply), reply failures,\n"
        "permission violations, slow consumers, requests dropped, other asynchronous errors\n"
        "and per-second figures. Each such problem is also told on standard error as it\n"
        "happens (the first of a kind, then every thousandth). With --key-file a second line\n"
        "gives the requests dropped for a missing or wrong authentication code.\n"
        "\n"
        "Deployment key file: one or two keys of 32 to 64 bytes, one per line in hexadecimal\n"
        "digits (openssl rand -hex 32), readable by its owner only (chmod 600). Requests are\n"
        "accepted under either key and answers signed with the first; give the same file to\n"
        "the nodes (qvdemo --key-file).");
    qvdemo::CHelpFormatter::Use(app);
    container::CNatsResponder::SSettings& settings = options.responder;
    // Defaults are assigned before the options are added, because capture_default_str takes the
    // value the variable holds at that moment. Set later, --help would show the earlier value.
    settings.connection.urls = "nats://127.0.0.1:4222";
    settings.connection.name = "qvresponder";
    // Kept in a local because the flag has the opposite sense of the setting it ends up in,
    // sendAsap.
    bool batch = false;
    double serverWaitSeconds = kDefaultServerWaitSeconds;
    app.add_option("--server", settings.connection.urls, "NATS server URLs (nats:// or tls://), comma-separated")
        ->capture_default_str();
    app.add_option("--wait-server", serverWaitSeconds,
                   "seconds to keep trying at start while no server listens yet, 0 to 3600")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, kMaxServerWaitSeconds))
        ->capture_default_str();
    app.add_option("--subject", settings.requestSubject, "request subject")->capture_default_str();
    app.add_option("--queue", settings.queueGroup, "queue group shared by the responders")->capture_default_str();
    app.add_option("--registration-subject", settings.registrationSubject,
                   "also answer registration requests forwarded there");
    app.add_option("--name", settings.connection.name, "connection name")->capture_default_str();
    app.add_option("--work-ms", settings.workMs, "simulated work time per request, 0 to 60000")
        ->check(CLI::Range(0, kMaxWorkMs))
        ->capture_default_str();
    app.add_option("--fail", settings.failFraction, "fraction of requests left unanswered, 0 to 1")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--seed", settings.seed, "seed of the failure choice, 0 or more")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    // Both pending limits start at 1, so zero and negative numbers end as usage errors and never
    // reach the responder.
    app.add_option("--pending-messages", settings.pendingMessages,
                   "requests queued unread before the client drops them as a slow consumer")
        ->check(CLI::Range(1, std::numeric_limits<int32_t>::max()))
        ->capture_default_str();
    app.add_option("--pending-bytes", settings.pendingBytes, "bytes of requests queued unread, likewise")
        ->check(CLI::Range(1, std::numeric_limits<int32_t>::max()))
        ->capture_default_str();
    app.add_option("--key-file", settings.keyFile,
                   "deployment key file: drop requests without its authentication code, sign answers")
        ->type_name("PATH");
    app.add_flag("--batch", batch, "batch replies (more throughput, up to 1 ms more latency)");
    app.add_flag("--quiet", options.quiet, "no start line");
    // Collects only where secrets are to be found, such as file and variable names.
    // ResolveNatsSecurity turns them into the connection's settings once parsing has filled them.
    qvdemo::NatsSecurityOptions security;
    qvdemo::AddNatsSecurityOptions(app, security);
    // The order of the handlers matters: CallForHelp derives from ParseError, so with the general
    // one first, --help would end as a usage error on standard error. The error text may quote an
    // argument, hence the masking of URL credentials before it is printed.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return qvdemo::kExitOk;
    } catch (const CLI::ParseError& error) {
        // As qvdemo's: the program's name first, then where to look.
        std::fprintf(stderr, "qvresponder: %s\nRun 'qvresponder --help' for the options.\n",
                     container::MaskUrlCredentials(error.what()).c_str());
        return qvdemo::kExitUsage;
    }
    // Runs after the parse, as the option values are empty until then. A password or token that
    // cannot be read counts as a usage error, so the program ends before any connection is tried.
    std::string error;
    if (!qvdemo::ResolveNatsSecurity(security, settings.connection.security, error)) {
        std::fprintf(stderr, "qvresponder: %s\n", error.c_str());
        return qvdemo::kExitUsage;
    }
    settings.connection.sendAsap = !batch;
    // The cast drops fractions of a millisecond: the default 5 gives 5000, 0.25 gives 250 and
    // 0.0004 gives 0. The range check above has already excluded negative values.
    settings.connection.startWaitMs = static_cast<int32_t>(serverWaitSeconds * kMsPerSecond);
    // Captures nothing, so it stays valid when the settings are copied and used after Parse has
    // returned.
    settings.connection.onStartWait = [](const std::string& line) {
        std::fprintf(stderr, "qvresponder: %s\n", line.c_str());
    };
    // An empty result means go on and serve; an exit code, even 0 after --help, means end now.
    return std::nullopt;
}

// Runs the responder from start to summary: block the stop signals, start, sleep in sigwait,
// drain, then read the counters. The exit code tells a failed start, a stop with dropped requests
// and a plain stop apart.
int Serve(const SOptions& options) {
    // Blocked before the client starts its threads, so they inherit the
    // mask and the signals reach sigwait here.
    sigset_t stopSignals;
    // The set starts out uninitialised, so it must be emptied before signals are added.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The library and the factory are declared before the responder that is given them, so they
    // are destroyed after it. Keep this order.
    container::CNatsLibrary library;
    container::CMessageFactory factory;
    // A copy, since the options are const and the problem sink still has to be added. It must be
    // set before the responder is built from these settings.
    container::CNatsResponder::SSettings settings = options.responder;
    settings.problemSink = [](const std::string& problem) {
        std::fprintf(stderr, "qvresponder: %s\n", problem.c_str());
    };
    container::CNatsResponder responder(library, factory, settings);
    std::string error;
    // On failure nothing has been served, so the function returns without waiting for a signal or
    // printing a summary.
    if (!responder.Start(error)) {
        std::fprintf(stderr, "qvresponder: %s\n", error.c_str());
        return qvdemo::kExitChannelFailed;
    }
    if (!options.quiet) {
        std::printf("qvresponder: serving %s on %s in queue group %s\n", options.responder.requestSubject.c_str(),
                    responder.ConnectedUrl().c_str(), options.responder.queueGroup.c_str());
        if (!options.responder.keyFile.empty()) {
            std::printf("qvresponder: requests and answers authenticated with the keys of %s\n",
                        options.responder.keyFile.c_str());
        }
        // Standard output is fully buffered when it goes to a file or a pipe; without the flush
        // the start line would appear only at exit.
        std::fflush(stdout);
    }
    // Taken after Start has succeeded, so time spent waiting for a server does not lower the rate.
    // The steady clock is unaffected by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    int signal = 0;
    // Blocks this thread until one of the two signals is pending and takes it. Which one it was
    // makes no difference to what follows.
    sigwait(&stopSignals, &signal);
    // Must come before the counters are read, so that requests answered during the drain are in
    // the summary.
    responder.Drain(kDrainTimeoutMs);
    // Includes the drain, as `served` does. With 3000 requests served, 10 s until the signal and 2
    // s of draining, the line shows 250/s.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int64_t served = responder.Served();
    // Read once, so that the summary line, the message below and the exit code rest on the same
    // number.
    const int64_t dropped = responder.Dropped();
    std::printf(
        "qvresponder: served %lld, failed %lld, undecodable %lld, reply failures %lld, permission violations %lld, "
        "slow consumers %lld, dropped %lld, async errors %lld in %.3f s: %.0f/s\n",
        static_cast<long long>(served), static_cast<long long>(responder.Failed()),
        static_cast<long long>(responder.Undecodable()), static_cast<long long>(responder.ReplyFailures()),
        static_cast<long long>(responder.PermissionViolations()), static_cast<long long>(responder.SlowConsumers()),
        static_cast<long long>(dropped), static_cast<long long>(responder.AsyncErrors()), seconds,
        seconds > 0 ? static_cast<double>(served) / seconds : 0.0);
    // Without a key file no codes are asked for, so the line is left out instead of showing zeros.
    if (!options.responder.keyFile.empty()) {
        std::printf("qvresponder: requests dropped for their authentication code: %lld without one, %lld wrong\n",
                    static_cast<long long>(responder.MacMissing()), static_cast<long long>(responder.MacWrong()));
    }
    // Checked last, so the full summary is printed in this case too. Dropped requests alone lead
    // to this code; failed or undecodable ones do not.
    if (dropped > 0) {
        std::fprintf(stderr, "qvresponder: %lld requests were dropped unanswered for a slow consumer\n",
                     static_cast<long long>(dropped));
        return qvdemo::kExitRequestsDropped;
    }
    return qvdemo::kExitOk;
}

}  // namespace

// Parse's result is tested for presence, not for its value, so the 0 of --help ends the program as
// well. An exception from parsing or serving is reported and gives the same exit code as a failed
// start.
int main(int argc, char** argv) {
    try {
        SOptions options;
        if (const std::optional<int> exitCode = Parse(argc, argv, options)) {
            return *exitCode;
        }
        return Serve(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qvresponder: stopped by an error: %s\n", error.what());
        return qvdemo::kExitChannelFailed;
    }
}
