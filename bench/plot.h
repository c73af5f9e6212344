// --plot: draws the run's figures with gnuplot, when it is installed, as two
// PNGs in `directory`: relay throughput against workers (qvbench-relay.png:
// a colour per contender, a dash per router count) and the round-trip
// percentiles of one sender (qvbench-latency.png: a group of points per
// percentile), each point a median with a bar from min to max, qv drawn
// thicker, and a caption with the run's settings and date. It makes the
// folder when it does not exist. gnuplot's warnings go to gnuplot.log there,
// never to the terminal. Without gnuplot, or when the folder cannot be made,
// it says so and draws nothing; it never fails the run, and never writes a
// picture to standard output.
#pragma once

#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/run_plan.h"

namespace bench {

void Plot(const std::vector<Result>& results, const RunSettings& settings, const std::string& directory);

}  // namespace bench
