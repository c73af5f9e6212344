#include "bench/report.h"

#include <cmath>
#include <optional>
#include <string>

#include "bench/peers.h"

namespace bench {

namespace {

constexpr double kMega = 1e6;
constexpr double kKilo = 1e3;
constexpr int kCaseWidth = 18;
constexpr int kContenderWidth = 28;
constexpr int kMetricWidth = 30;
constexpr int kTargetWidth = 58;
constexpr double kPercent = 100.0;

// Large rates with an SI suffix, small figures with three significant digits.
std::string Human(double value) {
    char text[32];
    if (std::fabs(value) >= kMega) {
        std::snprintf(text, sizeof text, "%.3g M", value / kMega);
    } else if (std::fabs(value) >= 10 * kKilo) {
        std::snprintf(text, sizeof text, "%.3g k", value / kKilo);
    } else {
        std::snprintf(text, sizeof text, "%.3g", value);
    }
    return text;
}

struct FigureRef {
    std::string caseName;
    std::string contender;
    std::string metric;
};

enum class Goal { kAtLeast, kAtMost, kWithin };

struct Target {
    std::string text;
    FigureRef figure;
    std::optional<FigureRef> against;  // the ratio's denominator, if any
    Goal goal;
    double bound;
};

std::optional<double> Median(const std::vector<Result>& results, const FigureRef& ref) {
    const Result* found = FindResult(results, ref.caseName, ref.contender, ref.metric);
    return found != nullptr ? std::optional<double>(found->median) : std::nullopt;
}

std::vector<Target> Targets(const RunSettings& s) {
    const int32_t workers = s.Capped(kSharedWorkers);
    const int32_t routers = s.Capped(kRouterCounts[1]);
    const std::string oneRouter = RelayCaseName(1, workers);
    const std::string manyRouters = RelayCaseName(routers, workers);
    const std::string single = SyncCaseName(1, 1);
    const std::string shared = SyncCaseName(kSharedSenders[0], workers);
    std::vector<Target> targets = {
        {oneRouter + ": qv / zmq msg/s",
         {oneRouter, kQv, "msg/s"},
         FigureRef{oneRouter, kZmqPushPull, "msg/s"},
         Goal::kAtLeast,
         10.0},
        {manyRouters + ": qv / zmq msg/s",
         {manyRouters, kQv, "msg/s"},
         FigureRef{manyRouters, kZmqPushPull, "msg/s"},
         Goal::kAtLeast,
         1.5},
        {single + ": qv p50 / atomic ping-pong p50",
         {single, kQv, "p50 us"},
         FigureRef{single, kAtomicPingPong, "p50 us"},
         Goal::kAtMost,
         3.0},
        {shared + ": qv / zmq rt/s",
         {shared, kQv, "rt/s"},
         FigureRef{shared, kZmqRequestReply, "rt/s"},
         Goal::kAtLeast,
         1.5},
        {shared + ": qv p99 / mutex queue p99",
         {shared, kQv, "p99 us"},
         FigureRef{shared, kMutexQueue, "p99 us"},
         Goal::kAtMost,
         1.0},
        {"capacity 8191 / 1, ns per round trip",
         {kScalingCapacityCase, kQvCapacityMax, "ns/rt"},
         FigureRef{kScalingCapacityCase, kQvCapacityOne, "ns/rt"},
         Goal::kWithin,
         0.10},
        {"8191 / 1 plug-ins, ns per message",
         {kScalingPluginsCase, kQvMaxPlugins, "ns/msg"},
         FigureRef{kScalingPluginsCase, kQvOnePlugin, "ns/msg"},
         Goal::kWithin,
         0.10},
        {"allocation counter sees the library",
         {kAllocationsCase, kCounterCheck, "RegisterBiz allocs by library"},
         std::nullopt,
         Goal::kAtLeast,
         1.0},
    };
    for (const std::string& path : {kQvRelay, kQvAsyncReference, kQvSyncEcho, kQvSyncReference}) {
        targets.push_back({path + ": channel allocs/msg",
                           {kAllocationsCase, path, "allocs/msg channel"},
                           std::nullopt,
                           Goal::kAtMost,
                           0.0});
    }
    return targets;
}

std::string GoalText(const Target& target) {
    char text[32];
    const char* unit = target.against ? "x" : "";
    switch (target.goal) {
        case Goal::kAtLeast:
            std::snprintf(text, sizeof text, ">= %g%s", target.bound, unit);
            break;
        case Goal::kAtMost:
            std::snprintf(text, sizeof text, "<= %g%s", target.bound, unit);
            break;
        case Goal::kWithin:
            std::snprintf(text, sizeof text, "1 +- %g", target.bound);
            break;
    }
    return text;
}

// "met", or how far the value falls short of the goal.
std::string Verdict(const Target& target, double value) {
    char text[48];
    switch (target.goal) {
        case Goal::kAtLeast:
            if (value >= target.bound) {
                return "met";
            }
            std::snprintf(text, sizeof text, "short by %.0f%%", (1.0 - value / target.bound) * kPercent);
            return text;
        case Goal::kAtMost:
            if (value <= target.bound) {
                return "met";
            }
            if (target.bound == 0.0) {
                return "not met";
            }
            std::snprintf(text, sizeof text, "over by %.0f%%", (value / target.bound - 1.0) * kPercent);
            return text;
        case Goal::kWithin:
            if (std::fabs(value - 1.0) <= target.bound) {
                return "met";
            }
            std::snprintf(text, sizeof text, "off by %.0f%%", std::fabs(value - 1.0) * kPercent);
            return text;
    }
    return "";
}

}  // namespace

void PrintTable(std::FILE* out, const std::vector<Result>& results) {
    const auto row = [out](const std::string& caseName, const std::string& contender, const std::string& metric,
                           const std::string& median, const std::string& min, const std::string& max) {
        std::fprintf(out, "%-*s %-*s %-*s %10s %10s %10s\n", kCaseWidth, caseName.c_str(), kContenderWidth,
                     contender.c_str(), kMetricWidth, metric.c_str(), median.c_str(), min.c_str(), max.c_str());
    };
    row("case", "contender", "metric", "median", "min", "max");
    std::string previousCase;
    for (const Result& result : results) {
        if (!previousCase.empty() && result.caseName != previousCase) {
            std::fprintf(out, "\n");
        }
        previousCase = result.caseName;
        if (result.metric == kNotBuilt) {
            row(result.caseName, result.contender, kNotBuilt, "-", "-", "-");
        } else {
            row(result.caseName, result.contender, result.metric, Human(result.median), Human(result.min),
                Human(result.max));
        }
    }
}

void PrintCsv(std::FILE* out, const std::vector<Result>& results) {
    std::fprintf(out, "case,contender,metric,median,min,max\n");
    for (const Result& result : results) {
        if (result.metric == kNotBuilt) {
            std::fprintf(out, "%s,%s,%s,,,\n", result.caseName.c_str(), result.contender.c_str(), kNotBuilt.c_str());
            continue;
        }
        std::fprintf(out, "%s,%s,%s,%.6g,%.6g,%.6g\n", result.caseName.c_str(), result.contender.c_str(),
                     result.metric.c_str(), result.median, result.min, result.max);
    }
}

void PrintTargets(std::FILE* out, const std::vector<Result>& results, const RunSettings& settings) {
    std::fprintf(out, "\n%-*s %10s %10s  %s\n", kTargetWidth, "target", "measured", "goal", "verdict");
    for (const Target& target : Targets(settings)) {
        const std::optional<double> value = Median(results, target.figure);
        const std::optional<double> base = target.against ? Median(results, *target.against) : std::optional(1.0);
        if (!value || !base || *base == 0.0) {
            std::fprintf(out, "%-*s %10s %10s  %s\n", kTargetWidth, target.text.c_str(), "-", GoalText(target).c_str(),
                         "not measured");
            continue;
        }
        const double measured = *value / *base;
        std::fprintf(out, "%-*s %10s %10s  %s\n", kTargetWidth, target.text.c_str(), Human(measured).c_str(),
                     GoalText(target).c_str(), Verdict(target, measured).c_str());
    }
}

}  // namespace bench
