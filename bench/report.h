// The output of a run: an aligned table for people, or CSV lines
// "case,contender,metric,median,min,max" for machines; and the targets, each
// a ratio of two medians of the same run set against its goal.
#pragma once

#include <cstdio>
#include <vector>

#include "bench/harness.h"
#include "bench/run_plan.h"

namespace bench {

void PrintTable(std::FILE* out, const std::vector<Result>& results);
void PrintCsv(std::FILE* out, const std::vector<Result>& results);
// Targets whose figures are missing (a filtered run, no ZeroMQ) are named
// as not measured.
void PrintTargets(std::FILE* out, const std::vector<Result>& results, const RunSettings& settings);

}  // namespace bench
