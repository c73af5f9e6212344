// The targets printed after the table: each with its measured figure or
// ratio, its goal and its verdict ("met", or how far it falls short).
// Targets whose figures are missing (a filtered run, a peer not built) are
// named as not measured.
#pragma once

#include <cstdio>
#include <vector>

#include "bench/harness.h"
#include "bench/run_plan.h"

namespace bench {

void PrintTargets(std::FILE* out, const std::vector<Result>& results, const RunSettings& settings);

}  // namespace bench
