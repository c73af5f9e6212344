/*
 * Turns the command line into a DemoOptions, or into an exit code that ends the program. The
 * options are first declared on a CLI11 app, each bound to a field or a local variable that it
 * fills. Parsing checks each value alone; rules that join several options, such as --rate needing
 * --serve, are checked afterwards. Usage errors go through UsageError, which writes to standard
 * error. Some fields may already be written when an error is found, so the result is to be used
 * only when nullopt comes back.
 */
#include "tools/demo_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "container/url_credentials.h"
#include "host/channel_interfaces.h"
#include "tools/demo_nats.h"
#include "tools/exit_codes.h"
#include "tools/help_formatter.h"
#include "tools/nats_options.h"
#include "tools/service/http_server.h"
#include "tools/service/serve_address.h"

namespace qvdemo {

namespace {

// Limits of what the channel and this host accept. The send-ID capacity is
// bounded by the 13-bit slot index of a send ID.
constexpr int32_t kMaxWorkers = 1024;
constexpr int32_t kMaxCapacity = qv::kMaxSendIdCapacity;
constexpr int32_t kMaxSenders = 256;
constexpr int64_t kMaxExchanges = 100000000;
constexpr int32_t kMaxTimeoutMs = 3600000;
constexpr int32_t kMaxDelayMs = 10000;
constexpr double kMaxServerWaitSeconds = 3600;
constexpr int64_t kMaxRate = 1000000;
// This is 31536000 seconds. Together with kMaxRate it keeps rate times run time near 3.2e13, well
// inside 64 bits.
constexpr int64_t kMaxRunForSeconds = int64_t{365} * 24 * 3600;

// A --router value starting so names NATS servers instead of a mode.
constexpr const char* kNatsSchemes[] = {"nats://", "tls://"};

// Only the start of the value is looked at, so the first entry of a comma-separated list decides
// for the whole list.
bool NamesNatsServers(const std::string& value) {
    for (const char* scheme : kNatsSchemes) {
        if (container::HasUrlScheme(value, scheme)) {
            return true;
        }
    }
    return false;
}

// Read in both directions: ParseDemoOptions takes the accepted words from it and turns a word into
// its mode, and RouterModeName finds the word for a mode. A new mode belongs here and, by hand, in
// the help text of --router.
const std::map<std::string, container::RouterMode> kRouterModes = {
    {"loopback", container::RouterMode::kLoopback},
    {"refuse", container::RouterMode::kRefuse},
};

constexpr const char* kDescription =
    "qvdemo hosts the qv channel plug-in the way a service container does: it loads the\n"
    "library, injects the configuration and services of the reference container, starts\n"
    "the channel, registers business plug-ins, sends a workload through it, prints the\n"
    "channel's eight management tables and a summary, then stops and destroys it.";

constexpr const char* kFooter =
    "Output: the report goes to standard output; with --json it is one JSON document\n"
    "and the channel's own registration notices go to standard error instead, so the\n"
    "document can be piped as it is. The notices are code page 936 bytes; they are\n"
    "converted to UTF-8 when they go to a terminal whose locale is UTF-8, always with\n"
    "--utf8, never with --raw-notices. Progress shows on standard error when it is a\n"
    "terminal.\n"
    "\n"
    "NATS: --router nats://host:port (or tls://host:port for TLS) sends the requests to\n"
    "qvresponder services. Credentials come from a file or an environment variable,\n"
    "never from the command line; URLs are shown with their credentials masked. TLS\n"
    "checks the server's certificate and host name unless told otherwise.\n"
    "\n"
    "Service mode: --serve PORT keeps the channel running with --rate exchanges a second\n"
    "and serves GET /healthz, /readyz, /tables.json, /tables/NAME.json and POST /trace\n"
    "(with the --admin-token-file token) on 127.0.0.1:PORT until SIGINT, SIGTERM or\n"
    "--run-for; then the summary follows as after a run.\n"
    "\n"
    "Exit codes: 0 the workload ran and the channel was torn down cleanly; 1 the\n"
    "channel failed (library not loadable or lacking an export, initialisation, start,\n"
    "delivery or teardown failed) or no NATS server accepted the connection; 2 usage\n"
    "error; 4 exchanges sent to be answered were not (lost, timed out, no responder),\n"
    "unless --allow-loss.";

// Refuses a value that is no number at all in those words, before the
// range check could call it out of range.
const CLI::Validator kIsNumber(
    [](std::string& value) {
        // The whole text must be one number: "12" reads to the end and passes, "12x" stops at the
        // x and "abc" fails at once. A validator accepts by returning an empty string. "1.5"
        // passes here even for an integer option, as this check only tells numbers from other
        // text.
        std::istringstream in(value);
        double number = 0;
        in >> number;
        return !in.fail() && in.eof() ? std::string() : value + " is not a number";
    },
    "", "");

// A number option whose range is told in its help text, in words rather
// than in the validator's notation.
template <typename Number>
CLI::Option* AddNumber(CLI::App& app, const char* name, const char* typeName, Number& value, const std::string& help,
                       Number low, Number high) {
    // With 1 and 1024 the help text ends in ", 1 to 1024". Number is deduced from value, low and
    // high alike, so the three must have the same type; that is why calls for 64-bit fields pass
    // int64_t{0}.
    std::ostringstream range;
    range << help << ", " << low << " to " << high;
    return app.add_option(name, value, range.str())
        ->type_name(typeName)
        ->check(kIsNumber)
        ->check(CLI::Range(low, high).description(""))
        ->capture_default_str();
}

// The option whose name `word` is most likely a slip for, or "": one that
// starts with it or that it starts with ("--worker", "--workersx"), or one
// a letter or two off.
std::string LikelyOption(const CLI::App& app, const std::string& word) {
    // A name that begins with the word, or the reverse, wins at once in the order the options were
    // declared: "--s" gives "--sync". Otherwise the smallest edit distance wins, so "--asynk"
    // gives "--async" with 1 edit.
    constexpr size_t kMostEdits = 2;
    std::string best;
    // One more than allowed, so the strict comparison below admits distances 0 to 2 and leaves the
    // result empty for anything further.
    size_t bestEdits = kMostEdits + 1;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            const std::string known = "--" + name;
            if (known.rfind(word, 0) == 0 || word.rfind(known, 0) == 0) {
                return known;
            }
            // Edit distance, one row at a time.
            std::vector<size_t> row(known.size() + 1);
            // The row for an empty word: reaching the first j letters of the known name takes j
            // insertions.
            for (size_t j = 0; j <= known.size(); ++j) {
                row[j] = j;
            }
            for (size_t i = 1; i <= word.size(); ++i) {
                // Only one row is kept, so the value up and to the left is saved here before it is
                // overwritten.
                size_t diagonal = row[0];
                row[0] = i;
                for (size_t j = 1; j <= known.size(); ++j) {
                    const size_t above = row[j];
                    // The cheapest of three ways: drop a letter of the word, add one of the known
                    // name, or pair the two letters, at cost 0 if equal and 1 if not. On the
                    // right-hand side row[j] still holds the previous row's value.
                    row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == known[j - 1] ? 0 : 1)});
                    diagonal = above;
                }
            }
            if (row[known.size()] < bestEdits) {
                bestEdits = row[known.size()];
                best = known;
            }
        }
    }
    return best;
}

// CLI11 reports with its own wording; this names the program and points to
// --help. A message may quote a URL given on the command line.
int UsageError(const std::string& message) {
    // Masked here, where usage errors are printed, so callers may put a --router value into the
    // message as it is.
    std::fprintf(stderr, "qvdemo: %s\nRun 'qvdemo --help' for the options.\n",
                 container::MaskUrlCredentials(message).c_str());
    return kExitUsage;
}

}  // namespace

// The pointer is to a key of kRouterModes, which is constant and lives until the program ends. A
// mode without an entry gives "?".
const char* RouterModeName(container::RouterMode mode) {
    for (const auto& [name, value] : kRouterModes) {
        if (value == mode) {
            return name.c_str();
        }
    }
    return "?";
}

// A result of nullopt means carry on; a number is the exit code to end with, kExitOk after --help
// and kExitUsage after an error. The options must come in with their defaults set, as the help
// text shows them and an option not given leaves them.
std::optional<int> ParseDemoOptions(int argc, char** argv, const std::string& defaultLibrary, DemoOptions& options) {
    // Set before --library is declared, so that the help shows this path and the option can
    // replace it.
    options.library = defaultLibrary;
    CLI::App app(kDescription, "qvdemo");
    app.footer(kFooter);
    CHelpFormatter::Use(app);

    AddNumber(app, "--workers", "N", options.workers, "worker threads and queues of the channel (\"thread_num\")", 1,
              kMaxWorkers);
    AddNumber(app, "--capacity", "N", options.capacity, "send IDs in each pool (\"max_capacity\")", 1, kMaxCapacity);
    app.add_flag("--trace", options.trace, "switch the channel's trace points on (\"is_filter\" 1)");
    AddNumber(app, "--plugins", "N", options.plugins, "business plug-ins to register, at most --capacity", 1,
              kMaxCapacity);
    AddNumber(app, "--async", "N", options.asyncCount, "asynchronous exchanges, over all senders", int64_t{0},
              kMaxExchanges);
    AddNumber(app, "--sync", "N", options.syncCount, "synchronous exchanges, over all senders", int64_t{0},
              kMaxExchanges);
    AddNumber(app, "--timeout", "MS", options.syncTimeoutMs, "time-out of each synchronous send", 0, kMaxTimeoutMs);
    AddNumber(app, "--senders", "N", options.senders, "sender threads running at once", 1, kMaxSenders);
    // The option is bound to a text, as it may hold a mode's name or server URLs; which of the two
    // it is gets sorted out after the parse.
    std::string routerMode = RouterModeName(options.routerMode);
    std::vector<std::string> routerModes;
    for (const auto& mode : kRouterModes) {
        routerModes.push_back(mode.first);
    }
    // Using transform instead of check lets the validator's change to the value stand, which
    // IsMember needs to turn "LoopBack" into "loopback".
    app.add_option("--router", routerMode,
                   "what the router does with business requests: loopback answers each, refuse refuses each, "
                   "nats://host:port[,nats://…] or tls://… sends each over NATS to qvresponder services")
        ->type_name("MODE|URLS")
        ->transform(CLI::Validator(
            [routerModes](std::string& value) {
                if (NamesNatsServers(value)) {
                    return std::string();
                }
                std::string refused = CLI::IsMember(routerModes, CLI::ignore_case)(value);
                if (!refused.empty()) {
                    refused += "; NATS servers are given as nats://HOST:PORT (or tls://HOST:PORT)";
                }
                return refused;
            },
            "", ""))
        ->capture_default_str();
    app.add_option("--node", options.nodeName,
                   "over NATS, the node's name: its inbox is qv.inbox.NAME (letters, digits, '-', '_'); "
                   "default a random one")
        ->type_name("NAME");
    app.add_option("--key-file", options.keyFile,
                   "with a nats:// router: the deployment key file; requests carry its authentication code and "
                   "answers without it are dropped (one or two hex keys, mode 0600; as qvresponder's)")
        ->type_name("PATH");
    AddNumber(app, "--drop", "FRACTION", options.dropFraction,
              "fraction of business requests the router drops unanswered", 0.0, 1.0);
    AddNumber(app, "--delay", "MS", options.delayMs, "wait of the router before it pushes each answer", 0, kMaxDelayMs);
    AddNumber(app, "--ping-ms", "MS", options.pingIntervalMs,
              "over NATS: interval of the client's pings; two unanswered move it to the next server", 100,
              kMaxTimeoutMs);
    AddNumber(app, "--wait-server", "SECONDS", options.serverWaitSeconds,
              "over NATS: how long to keep trying at start while no server listens yet", 0.0, kMaxServerWaitSeconds);
    app.add_option("--seed", options.seed, "seed of the router's drop decisions")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--library", options.library, "the channel plug-in library to load")
        ->type_name("PATH")
        ->capture_default_str();
    app.add_flag("--allow-loss", options.allowLoss,
                 "exit 0 even when exchanges went unanswered (for runs that drop or fail on purpose)");
    app.add_flag("--json", options.json, "print one JSON document (tables and summary) instead of text");
    bool utf8 = false;
    bool raw = false;
    app.add_flag("--utf8", utf8, "convert the channel's registration notices to UTF-8, also off a terminal");
    app.add_flag("--raw-notices", raw, "keep the notices' code page 936 bytes, also on a UTF-8 terminal");
    // Collected apart from the other options, because these values are resolved only when --router
    // names NATS servers.
    NatsSecurityOptions natsSecurity;
    AddNatsSecurityOptions(app, natsSecurity);
    std::string serveAddress;
    // The pointers to this option and the next three are kept because only their count tells
    // whether an option was given: --rate 0 is a value like any other.
    CLI::Option* serve = app.add_option("--serve", serveAddress,
                                        "service mode: keep serving until SIGINT or SIGTERM, with the HTTP endpoint "
                                        "on this port (0: a free one) of 127.0.0.1 or of the host given")
                             ->type_name("[HOST:]PORT");
    CLI::Option* rate =
        AddNumber(app, "--rate", "N", options.rate,
                  "with --serve: exchanges a second of each kind (0: none, the channel waits)", int64_t{0}, kMaxRate);
    CLI::Option* runFor =
        AddNumber(app, "--run-for", "SECONDS", options.runForSeconds,
                  "with --serve: stop after this long (0: only on SIGINT or SIGTERM)", int64_t{0}, kMaxRunForSeconds);
    CLI::Option* tokenFile =
        app.add_option("--admin-token-file", options.adminTokenFile,
                       "with --serve: the bearer token POST requests must present (first line; mode 0600); "
                       "without it every POST is forbidden")
            ->type_name("PATH");

    try {
        // Help and extra arguments arrive as exceptions derived from ParseError, so their handlers
        // must stand before the general one.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ExtrasError& error) {
        // Name the option that was likely meant, for the first unknown one.
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            if (word.rfind("--", 0) == 0 && app.get_option_no_throw(word) == nullptr) {
                const std::string likely = LikelyOption(app, word.substr(0, word.find('=')));
                return UsageError("unknown option " + word + (likely.empty() ? "" : "; did you mean " + likely + "?"));
            }
        }
        return UsageError(error.what());
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }
    if (utf8 && raw) {
        return UsageError("--utf8 and --raw-notices both given: choose one");
    }
    // With neither flag the choice is left to kAuto; both together were refused above.
    options.notices = utf8 ? NoticeText::kUtf8 : raw ? NoticeText::kRaw : NoticeText::kAuto;
    if (NamesNatsServers(routerMode)) {
        if (!NatsDemoRouterBuilt()) {
            return UsageError("--router " + routerMode + ": this qvdemo was built without the NATS parts");
        }
        std::string error;
        if (!ResolveNatsSecurity(natsSecurity, options.natsSecurity, error)) {
            return UsageError(error);
        }
        // A non-empty routerUrls marks a run over NATS. Until here routerMode held the URLs, on
        // which at() below would throw, so it is set to a listed name.
        options.routerUrls = routerMode;
        routerMode = RouterModeName(container::RouterMode::kLoopback);
    }
    // The URLs are filled in just above when servers were named, so this test has to follow that
    // block.
    if (!options.keyFile.empty() && options.routerUrls.empty()) {
        return UsageError("--key-file needs a nats:// router");
    }
    // IsMember has put the name into the spelling of the table.
    options.routerMode = kRouterModes.at(routerMode);
    for (const CLI::Option* needsServe : {rate, runFor, tokenFile}) {
        if (needsServe->count() > 0 && serve->count() == 0) {
            return UsageError(needsServe->get_name() + " needs --serve");
        }
    }
    if (serve->count() > 0) {
        if (!HttpServerBuilt()) {
            return UsageError(
                "--serve: this qvdemo was built without the HTTP endpoint (it needs Boost's headers, "
                "Debian's libboost-dev)");
        }
        std::string error;
        if (!ParseServeAddress(serveAddress, options.serveHost, options.servePort, error)) {
            return UsageError(error);
        }
        options.serve = true;
    }
    // With a capacity of 4, 5 plug-ins are refused here and 4 pass. Waiting until after the parse
    // makes the order of the two options on the command line irrelevant.
    if (options.plugins > options.capacity) {
        return UsageError("--plugins " + std::to_string(options.plugins) + " exceeds --capacity " +
                          std::to_string(options.capacity) + ": each plug-in takes one asynchronous send ID");
    }
    return std::nullopt;
}

}  // namespace qvdemo
