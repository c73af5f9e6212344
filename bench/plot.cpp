#include "bench/plot.h"

#include <cstdio>
#include <cstdlib>

#include "bench/peers.h"

namespace bench {

namespace {

constexpr const char* kTerminal = "set terminal pngcairo size 960,600 noenhanced";
constexpr const char* kPercentiles[] = {"p50 us", "p99 us", "p99.9 us"};

bool HaveGnuplot() {
    return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

// One line of a plot: its title and its points as gnuplot data lines.
struct Line {
    std::string title;
    std::string data;
};

void WritePlot(std::FILE* script, const std::string& output, const char* settings, const std::vector<Line>& lines,
               const char* style) {
    std::fprintf(script, "set output '%s'\n%s\n", output.c_str(), settings);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::fprintf(script, "$line%zu << EOD\n%sEOD\n", i, lines[i].data.c_str());
    }
    std::fprintf(script, "plot ");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::fprintf(script, "%s$line%zu %s title '%s'", i == 0 ? "" : ", ", i, style, lines[i].title.c_str());
    }
    std::fprintf(script, "\nunset logscale\nunset xtics\nset xtics\n");
}

std::vector<Line> RelayLines(const std::vector<Result>& results, const RunSettings& s) {
    std::vector<Line> lines;
    for (int32_t routers : kRouterCounts) {
        const int32_t capped = s.Capped(routers);
        for (const std::string& contender : {kQv, kZmqPushPull, kMutexQueue}) {
            Line line{contender + ", " + std::to_string(capped) + " router(s)", ""};
            for (int32_t workers : kWorkerCounts) {
                const int32_t w = s.Capped(workers);
                if (const Result* r = FindResult(results, RelayCaseName(capped, w), contender, "msg/s")) {
                    line.data += std::to_string(w) + " " + std::to_string(r->median) + "\n";
                }
            }
            if (!line.data.empty()) {
                lines.push_back(line);
            }
        }
        if (capped != routers) {
            break;  // the capped count was drawn already
        }
    }
    return lines;
}

std::vector<Line> LatencyLines(const std::vector<Result>& results) {
    std::vector<Line> lines;
    for (const std::string& contender : {kQv, kQvReferenceRouter, kZmqRequestReply, kMutexQueue, kAtomicPingPong}) {
        Line line{contender, ""};
        for (std::size_t i = 0; i < std::size(kPercentiles); ++i) {
            if (const Result* r = FindResult(results, SyncCaseName(1, 1), contender, kPercentiles[i])) {
                line.data += std::to_string(i) + " " + std::to_string(r->median) + "\n";
            }
        }
        if (!line.data.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace

void Plot(const std::vector<Result>& results, const RunSettings& settings, const std::string& directory) {
    if (!HaveGnuplot()) {
        std::fprintf(stderr, "qvbench: gnuplot not found, no plots drawn\n");
        return;
    }
    std::FILE* script = popen("gnuplot", "w");
    if (script == nullptr) {
        std::fprintf(stderr, "qvbench: gnuplot could not be started, no plots drawn\n");
        return;
    }
    std::fprintf(script, "%s\nset grid\nset key outside right\n", kTerminal);
    const std::string relay = directory + "/qvbench-relay.png";
    const std::string latency = directory + "/qvbench-latency.png";
    WritePlot(script, relay,
              "set title 'Inbound relay: throughput against workers'\nset xlabel 'workers'\n"
              "set ylabel 'messages per second'\nset logscale y",
              RelayLines(results, settings), "with linespoints");
    WritePlot(script, latency,
              "set title 'Synchronous round trip, one sender'\nset xlabel 'percentile'\n"
              "set ylabel 'microseconds'\nset logscale y\nset xtics ('p50' 0, 'p99' 1, 'p99.9' 2)",
              LatencyLines(results), "with linespoints");
    if (pclose(script) == 0) {
        std::fprintf(stderr, "qvbench: wrote %s and %s\n", relay.c_str(), latency.c_str());
    } else {
        std::fprintf(stderr, "qvbench: gnuplot failed, plots may be missing\n");
    }
}

}  // namespace bench
