// The output of a run: an aligned table for people, or CSV lines
// "case,contender,metric,median,min,max" for machines.
#pragma once

#include <cstdio>
#include <vector>

#include "bench/harness.h"

namespace bench {

void PrintTable(std::FILE* out, const std::vector<Result>& results);
void PrintCsv(std::FILE* out, const std::vector<Result>& results);

}  // namespace bench
