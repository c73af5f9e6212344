// CMetricsTotals: turns the counters the host reads into totals that never
// go down. The channel's transfer counters and the queues' handled counts
// are 32-bit and wrap around (one increment after 2147483647 reads
// -2147483648), so a total grows by the distance from the last reading
// modulo 2^32; a 64-bit counter that reads less than before was made anew
// (a router that reconnected from scratch, say) and its whole reading is new.
// Every counter is known by a key of the caller's.
//
// Not thread safe: the collector that owns it reads and advances under its
// own lock, so that readings reach it in the order they were taken.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qvdemo {

class CMetricsTotals {
public:
    // The total after this reading of a wrapping 32-bit counter.
    uint64_t Advance32(const std::string& key, int32_t reading);
    // The total after this reading of a 64-bit counter.
    uint64_t Advance64(const std::string& key, int64_t reading);

private:
    struct STotal {
        uint64_t lastReading = 0;
        uint64_t total = 0;
    };
    std::map<std::string, STotal, std::less<>> m_totals;
};

}  // namespace qvdemo
