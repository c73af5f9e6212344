// --plot: draws the run's figures with gnuplot, when it is installed, as two
// PNGs in `directory`: relay throughput against workers (qvbench-relay.png)
// and the round-trip percentiles of one sender (qvbench-latency.png).
// Without gnuplot it says so and draws nothing; it never fails the run.
#pragma once

#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/run_plan.h"

namespace bench {

void Plot(const std::vector<Result>& results, const RunSettings& settings, const std::string& directory);

}  // namespace bench
