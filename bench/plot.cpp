#include "bench/plot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "bench/peers.h"

namespace bench {

namespace {

constexpr const char* kTerminal = "set terminal pngcairo size 1100,640 noenhanced font ',11'";
constexpr const char* kPercentiles[] = {"p50 us", "p99 us", "p99.9 us"};
constexpr const char* kPercentileTics = "set xtics ('p50' 0, 'p99' 1, 'p99.9' 2)\nset xrange [-0.5:2.5]";
// Where gnuplot's own messages go, in the plots' folder, off the terminal.
constexpr const char* kGnuplotLog = "gnuplot.log";
// Contenders of one percentile stand side by side this far apart.
constexpr double kPercentileSpread = 0.1;
// Each router count its own dash; past the last, the last again.
constexpr int kDashes[] = {1, 2, 4};

// How one contender is drawn in every picture: a dark colour of its own (no
// pale one on white), a point shape, and qv thicker and larger than the rest.
struct Pen {
    const std::string* contender;
    const char* colour;
    int point;
};
const Pen kPens[] = {
    {&kQv, "#c00000", 7},
    {&kQvReferenceRouter, "#d35400", 13},
    {&kZmqPushPull, "#1f4e9c", 5},
    {&kZmqRequestReply, "#1f4e9c", 5},
    {&kMutexQueue, "#2e7d32", 9},
    {&kLockFreeQueue, "#6a1b9a", 11},
    {&kAtomicPingPong, "#333333", 3},
};

std::string Style(const std::string& contender, int dash) {
    for (const Pen& pen : kPens) {
        if (*pen.contender == contender) {
            const bool own = contender == kQv;
            char style[160];
            std::snprintf(style, sizeof style, "lc rgb '%s' dt %d pt %d ps %.1f lw %.1f", pen.colour, dash, pen.point,
                          own ? 2.0 : 1.2, own ? 3.5 : 1.5);
            return style;
        }
    }
    return "lc rgb 'black' dt " + std::to_string(dash);
}

bool HaveGnuplot() {
    return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

// One series of a plot: its title, its style and its points as gnuplot
// data lines "x median min max".
struct Series {
    std::string title;
    std::string style;
    std::string data;
};

std::string Point(double x, const Result& r) {
    char line[128];
    std::snprintf(line, sizeof line, "%g %g %g %g\n", x, r.median, r.min, r.max);
    return line;
}

// One PNG: where it goes, its gnuplot settings, how its series are drawn
// ("with …") and its series.
struct Picture {
    std::string path;
    std::string settings;
    const char* with;
    std::vector<Series> series;
};

void WritePlot(std::FILE* script, const Picture& picture, const std::string& caption) {
    std::fprintf(script, "reset\nset output '%s'\nset grid\nset key outside right top\nset bmargin 6\n",
                 picture.path.c_str());
    std::fprintf(script, "set label 1 \"%s\" at screen 0.01, screen 0.03 left\n%s\n", caption.c_str(),
                 picture.settings.c_str());
    for (std::size_t i = 0; i < picture.series.size(); ++i) {
        std::fprintf(script, "$series%zu << EOD\n%sEOD\n", i, picture.series[i].data.c_str());
    }
    std::fprintf(script, "plot ");
    for (std::size_t i = 0; i < picture.series.size(); ++i) {
        const Series& series = picture.series[i];
        std::fprintf(script, "%s$series%zu using 1:2:3:4 %s %s title '%s'", i == 0 ? "" : ", ", i, picture.with,
                     series.style.c_str(), series.title.c_str());
    }
    std::fprintf(script, "\n");
}

// Throughput against workers: a colour per contender, a dash per router
// count, bars from the repetitions' min to max; integer ticks at the worker
// counts measured.
Picture RelayPicture(const std::vector<Result>& results, const RunSettings& s, const std::string& directory) {
    Picture picture{directory + "/qvbench-relay.png", "", "with yerrorlines", {}};
    std::set<int32_t> workerTicks;
    std::size_t dash = 0;
    for (int32_t routers : kRouterCounts) {
        const int32_t capped = s.Capped(routers);
        for (const std::string& contender : {kQv, kZmqPushPull, kMutexQueue, kLockFreeQueue}) {
            Series series{contender + ", " + std::to_string(capped) + (capped == 1 ? " router" : " routers"),
                          Style(contender, kDashes[std::min(dash, std::size(kDashes) - 1)]), ""};
            for (int32_t workers : kWorkerCounts) {
                const int32_t w = s.Capped(workers);
                if (const Result* r = FindResult(results, RelayCaseName(capped, w), contender, "msg/s")) {
                    series.data += Point(w, *r);
                    workerTicks.insert(w);
                }
            }
            if (!series.data.empty()) {
                picture.series.push_back(series);
            }
        }
        ++dash;
        if (capped != routers) {
            break;  // the capped count was drawn already
        }
    }
    // Drawn last so that qv lies on top; the key, inverted, still lists it first.
    std::reverse(picture.series.begin(), picture.series.end());
    std::string tics;
    for (const int32_t w : workerTicks) {
        tics += (tics.empty() ? "" : ", ") + std::to_string(w);
    }
    const int32_t widest = workerTicks.empty() ? 1 : *workerTicks.rbegin();
    picture.settings =
        "set title 'Inbound relay: throughput against workers'\nset xlabel 'workers'\n"
        "set ylabel 'messages per second'\nset logscale y\nset format y '%.0s%c'\nset key invert\n"
        "set xtics (" +
        tics + ")\nset xrange [0.5:" + std::to_string(widest) + ".5]";
    return picture;
}

// The round trip of one sender: each percentile a group of points, one per
// contender side by side, with bars from the repetitions' min to max; no
// line joins the percentiles.
Picture LatencyPicture(const std::vector<Result>& results, const std::string& directory) {
    Picture picture{directory + "/qvbench-latency.png",
                    std::string("set title 'Synchronous round trip, one sender'\nset xlabel 'percentile'\n"
                                "set ylabel 'microseconds'\nset logscale y\n") +
                        kPercentileTics,
                    "with yerrorbars",
                    {}};
    const std::string contenders[] = {kQv, kQvReferenceRouter, kZmqRequestReply, kMutexQueue, kAtomicPingPong};
    std::vector<const std::string*> present;
    for (const std::string& contender : contenders) {
        if (FindResult(results, SyncCaseName(1, 1), contender, kPercentiles[0]) != nullptr) {
            present.push_back(&contender);
        }
    }
    for (std::size_t c = 0; c < present.size(); ++c) {
        const double offset =
            (static_cast<double>(c) - static_cast<double>(present.size() - 1) / 2) * kPercentileSpread;
        Series series{*present[c], Style(*present[c], 1), ""};
        for (std::size_t i = 0; i < std::size(kPercentiles); ++i) {
            if (const Result* r = FindResult(results, SyncCaseName(1, 1), *present[c], kPercentiles[i])) {
                series.data += Point(static_cast<double>(i) + offset, *r);
            }
        }
        picture.series.push_back(series);
    }
    return picture;
}

// The run's settings under every picture, so a picture read alone says
// what it shows.
std::string Caption(const RunSettings& settings) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc);
    char caption[256];
    std::snprintf(caption, sizeof caption,
                  "qvbench %s run, %d processors, %d repetitions: points are medians, bars run from min to max. %s",
                  settings.quick ? "quick" : "full", settings.cores, settings.repetitions, date);
    return caption;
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

bool IsEmptyFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::file_size(path, error) == 0 || error;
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
    // standard output: never to this process's, which may be a terminal. Its
    // warnings go to a file beside the pictures.
    const std::string log = directory + "/" + kGnuplotLog;
    const std::string command = "gnuplot >/dev/null 2>'" + log + "'";
    std::FILE* script = popen(command.c_str(), "w");
    if (script == nullptr) {
        std::fprintf(stderr, "qvbench: gnuplot could not be started, no plots drawn\n");
        return;
    }
    std::fprintf(script, "%s\n", kTerminal);
    const std::string caption = Caption(settings);
    // A filtered run may have no figures for a plot: that one is left out.
    const Picture pictures[] = {RelayPicture(results, settings, directory), LatencyPicture(results, directory)};
    std::string drawn;
    for (const Picture& picture : pictures) {
        // A picture of an earlier run would pass for this run's.
        std::error_code ignored;
        std::filesystem::remove(picture.path, ignored);
        if (!picture.series.empty()) {
            WritePlot(script, picture, caption);
            drawn += (drawn.empty() ? "" : " and ") + picture.path;
        }
    }
    const bool ran = pclose(script) == 0;
    const bool warned = !IsEmptyFile(log);
    if (drawn.empty()) {
        std::fprintf(stderr, "qvbench: no figures to plot in this run\n");
    } else if (ran) {
        std::fprintf(stderr, "qvbench: wrote %s%s%s\n", drawn.c_str(), warned ? "; gnuplot's warnings are in " : "",
                     warned ? log.c_str() : "");
    } else {
        std::fprintf(stderr, "qvbench: gnuplot failed (its messages are in %s), plots may be missing in %s\n",
                     log.c_str(), directory.c_str());
    }
    if (!warned) {
        std::error_code ignored;
        std::filesystem::remove(log, ignored);
    }
}

}  // namespace bench
