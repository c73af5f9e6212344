// The host's metrics as families: every name under one prefix "qv_", in base
// units (seconds, bytes), counters ending in "_total", and only labels with
// few values (queue index, pool, kind, stage, outcome, direction), never a
// send ID or a subject. Pure; any thread.
#pragma once

#include <vector>

#include "tools/service/metrics_family.h"
#include "tools/service/metrics_snapshot.h"

namespace qvdemo {

std::vector<SMetricFamily> MetricFamilies(const SMetricsSnapshot& snapshot);

}  // namespace qvdemo
