// The demo's workload with the channel full of plug-ins, the cost of a
// management scrape measured on it: the demo host registers all but one of
// the kMaxSendIdCapacity plug-ins the channel holds, a registrar takes the
// last send ID and lets it go again once a millisecond, timing each
// registration call, and the workload runs flat out. When scraped, a scraper
// also reads the plug-in table ten times a second the way the service
// endpoint does (IServiceHost::ReadOnlyTable, the management function the
// container's console calls).
//
// Figures: the demo's (exchanges/s, p50 us, p99 us), then the registration
// calls' p99 and max in microseconds, and when scraped the scrapes' p50 and
// max in microseconds.
//
// Called on the measuring thread; the registrar and the scraper run on
// threads of their own from the workload's start until every answer is in.
#pragma once

#include <cstdint>
#include <string>

#include "bench/harness.h"

namespace bench {

struct ScrapeShape {
    bool scraped;
    // The demo's default workload, this many times over in one run.
    int64_t workloads;
};

// Throws std::runtime_error when the demo host fails, the last send ID
// could not be registered, or a scrape missed plug-ins.
Figures QvScrapedDemoWorkload(const std::string& libraryPath, const ScrapeShape& shape);

}  // namespace bench
