// qvbench: measures the channel plug-in, loaded by path as a container loads
// it, beside its peers in one run, and prints the figures with the targets.
//
//   qvbench [--quick] [--csv] [--plot[=DIR]] [--only TEXT] [--contender TEXT] [--library PATH]
//           [--nats-key-file PATH]
//
// Timing never fails the run: the exit code is 0 unless the library cannot
// be loaded or the arguments are wrong.
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "bench/alloc_counter.h"
#include "bench/nats_contenders.h"
#include "bench/peers.h"
#include "bench/plot.h"
#include "bench/report.h"
#include "bench/run_plan.h"
#include "bench/target_verdicts.h"
#include "container/channel_library.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Returned for a refused argument and also for filters that leave no case to run.
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: qvbench [--quick] [--csv] [--plot[=DIR]] [--only TEXT] [--contender TEXT] [--library PATH]\n"
    "               [--nats-key-file PATH]\n"
    "  --quick           every case with fewer messages and repetitions (under a minute)\n"
    "  --csv             print case,contender,metric,median,min,max lines instead of the table\n"
    "  --plot[=DIR]      draw PNGs with gnuplot into DIR (default: build/plots)\n"
    "  --only TEXT       run only the cases whose name contains TEXT (or one of TEXT,TEXT,...);\n"
    "                    =NAME names one case exactly\n"
    "  --contender TEXT  likewise for the contenders within each case\n"
    "  --library PATH    the plug-in library to load (default: the one built beside qvbench)\n"
    "  --nats-key-file PATH  the channel's NATS cases authenticate every request and answer\n"
    "                    with this deployment key file (as qvresponder --key-file)\n";

// The defaults describe a full run of every case with the table on stdout. Empty `only` and
// `contenders` mean no filter, and an empty `natsKeyFile` means no key file.
struct Options {
    bool quick = false;
    bool csv = false;
    bool plot = false;
    std::string plotDirectory = QV_DEFAULT_PLOT_DIR;
    std::string only;
    std::string contenders;
    std::string library = QV_DEFAULT_LIBRARY;
    std::string natsKeyFile;
    bool help = false;
};

// Fills `options`; false, after naming the argument refused, when one is
// unknown or lacks its value.
bool Parse(int argc, char** argv, Options& options) {
    // Arguments are taken from left to right, so a repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value takes the next argument whatever it looks like: `--only
        // --csv` filters by the text "--csv" and leaves the table on. As the last argument it
        // matches no branch and ends in the error below.
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--csv") {
            options.csv = true;
        } else if (arg == "--plot") {
            options.plot = true;
        } else if (arg.rfind("--plot=", 0) == 0) {
            options.plot = true;
            // `--plot=out` draws into `out`. A bare `--plot` keeps the default directory and does
            // not consume the argument after it.
            options.plotDirectory = arg.substr(std::strlen("--plot="));
        } else if (arg == "--only" && hasValue) {
            options.only = argv[++i];
        } else if (arg == "--contender" && hasValue) {
            options.contenders = argv[++i];
        } else if (arg == "--library" && hasValue) {
            options.library = argv[++i];
        } else if (arg == "--nats-key-file" && hasValue) {
            options.natsKeyFile = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else {
            const bool wantsValue =
                arg == "--only" || arg == "--contender" || arg == "--library" || arg == "--nats-key-file";
            // Both formats take exactly one string, so the single argument fits whichever is
            // chosen.
            std::fprintf(stderr, wantsValue ? "qvbench: %s needs a value\n" : "qvbench: unknown argument %s\n",
                         arg.c_str());
            return false;
        }
    }
    return true;
}

// The processors this process may run on, which a CPU set or taskset may
// make fewer than the machine has.
int32_t UsableCores() {
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) == 0) {
        return CPU_COUNT(&usable);
    }
    // hardware_concurrency may return 0 when the count is unknown; RunSettings::For raises that to
    // 1.
    return static_cast<int32_t>(std::thread::hardware_concurrency());
}

// Names the peers in this build, including the ones left out, so that a saved output explains its
// contenders without figures.
std::string PeersText() {
    const std::string zmq = bench::kHaveZmq ? "ZeroMQ " + bench::ZmqVersion() : "no ZeroMQ (built without libzmq)";
    return zmq +
           (bench::kHaveLockFreeQueue ? ", concurrentqueue" : ", no concurrentqueue (built without its headers)") +
           ", " + bench::NatsText();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Help is handled after the whole command line has parsed, so `--help` beside an unknown
    // argument still exits with the usage code.
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    // Declared outside the try block because the cases keep references to it; it has to stay open
    // until the last of them has run and been destroyed.
    container::CChannelLibrary library;
    if (!library.Open(options.library)) {
        std::fprintf(stderr, "qvbench: %s\n", library.Error().c_str());
        return kExitFailed;
    }
    // Failing to find the library here is not fatal: the timings do not depend on it, and the
    // warning tells the reader to disregard the channel's allocation counts.
    if (!bench::alloc::Locate(library.Path())) {
        std::fprintf(stderr, "qvbench: %s not found among the loaded objects; channel allocations read 0\n",
                     library.Path().c_str());
    }
    const int32_t cores = UsableCores();
    bench::RunSettings settings = bench::RunSettings::For(options.quick, cores);
    // The settings hold just a view of this text, so `options` must stay alive and unchanged for
    // as long as they are used.
    settings.natsKeyFile = options.natsKeyFile;
    // With --csv the heading goes to stderr, which leaves stdout with nothing but CSV lines for a
    // program to read.
    std::FILE* info = options.csv ? stderr : stdout;
    std::fprintf(info, "qvbench: %s, %d cores, %s run (%d repetitions, median with min-max), peers: %s\n\n",
                 library.Path().c_str(), settings.cores, settings.quick ? "quick" : "full", settings.repetitions,
                 PeersText().c_str());
    // An exception from building, measuring or reporting ends the run with the failure code
    // instead of terminating the process.
    try {
        const std::vector<bench::Case> cases = bench::BuildCases(library, settings, options.only, options.contenders);
        if (cases.empty()) {
            // Only a filter can leave no case: name the one (or two) given.
            const std::string filters =
                (options.only.empty() ? "" : "--only \"" + options.only + "\"") +
                (options.only.empty() || options.contenders.empty() ? "" : " with ") +
                (options.contenders.empty() ? "" : "--contender \"" + options.contenders + "\"");
            std::fprintf(stderr, "qvbench: %s matches no case (the table of a full run names them all)\n",
                         filters.c_str());
            return kExitUsage;
        }
        // Announces a case once, on its first repetition, however many contenders it has. The case
        // is recognised by its address, which works because `cases` is not changed while it runs.
        const auto progress = [](const bench::Case& benchCase, const bench::Contender&, int repetition, int) {
            static const bench::Case* last = nullptr;
            if (repetition == 1 && last != &benchCase) {
                std::fprintf(stderr, "qvbench: measuring %s\n", benchCase.name.c_str());
                last = &benchCase;
            }
        };
        const std::vector<bench::Result> results = bench::RunCases(cases, settings.repetitions, progress);
        if (options.csv) {
            bench::PrintCsv(stdout, results);
        } else {
            bench::PrintTable(stdout, results);
            bench::PrintTargets(stdout, results, settings);
        }
        // Plotting comes last, so if it throws, the figures have already been printed.
        if (options.plot) {
            bench::Plot(results, settings, options.plotDirectory);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qvbench: %s\n", error.what());
        return kExitFailed;
    }
    return kExitOk;
}
