#include "bench/plot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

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

// One PNG: where it goes, its gnuplot settings and its lines.
struct Picture {
    std::string path;
    const char* settings;
    std::vector<Line> lines;
};

std::vector<Line> RelayLines(const std::vector<Result>& results, const RunSettings& s) {
    std::vector<Line> lines;
    for (int32_t routers : kRouterCounts) {
        const int32_t capped = s.Capped(routers);
        for (const std::string& contender : {kQv, kZmqPushPull, kMutexQueue, kLockFreeQueue}) {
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

// The folder the pictures go to, made when it does not exist yet; false,
// after saying why, when it cannot be made.
bool MakeFolder(const std::string& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!error && std::filesystem::is_directory(directory)) {
        return true;
    }
    std::fprintf(stderr, "qvbench: cannot make the folder %s (%s), no plots drawn\n", directory.c_str(),
                 error ? error.message().c_str() : "a file of that name is in the way");
    return false;
}

}  // namespace

void Plot(const std::vector<Result>& results, const RunSettings& settings, const std::string& directory) {
    if (!HaveGnuplot()) {
        std::fprintf(stderr, "qvbench: gnuplot not found, no plots drawn\n");
        return;
    }
    if (!MakeFolder(directory)) {
        return;
    }
    // gnuplot writes a picture whose output file it could not open to its
    // standard output: never to this process's, which may be a terminal.
    std::FILE* script = popen("gnuplot >/dev/null", "w");
    if (script == nullptr) {
        std::fprintf(stderr, "qvbench: gnuplot could not be started, no plots drawn\n");
        return;
    }
    std::fprintf(script, "%s\nset grid\nset key outside right\n", kTerminal);
    // A filtered run may have no figures for a plot: that one is left out.
    const Picture pictures[] = {
        {directory + "/qvbench-relay.png",
         "set title 'Inbound relay: throughput against workers'\nset xlabel 'workers'\n"
         "set ylabel 'messages per second'\nset logscale y",
         RelayLines(results, settings)},
        {directory + "/qvbench-latency.png",
         "set title 'Synchronous round trip, one sender'\nset xlabel 'percentile'\n"
         "set ylabel 'microseconds'\nset logscale y\nset xtics ('p50' 0, 'p99' 1, 'p99.9' 2)",
         LatencyLines(results)},
    };
    std::string drawn;
    for (const Picture& picture : pictures) {
        // A picture of an earlier run would pass for this run's.
        std::error_code ignored;
        std::filesystem::remove(picture.path, ignored);
        if (!picture.lines.empty()) {
            WritePlot(script, picture.path, picture.settings, picture.lines, "with linespoints");
            drawn += (drawn.empty() ? "" : " and ") + picture.path;
        }
    }
    const bool ran = pclose(script) == 0;
    if (drawn.empty()) {
        std::fprintf(stderr, "qvbench: no figures to plot in this run\n");
    } else if (ran) {
        std::fprintf(stderr, "qvbench: wrote %s\n", drawn.c_str());
    } else {
        std::fprintf(stderr, "qvbench: gnuplot failed, plots may be missing in %s\n", directory.c_str());
    }
}

}  // namespace bench
