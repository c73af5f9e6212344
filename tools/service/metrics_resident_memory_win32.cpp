// Resident memory on Windows: the process's working set.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "tools/service/metrics_resident_memory.h"

namespace qvdemo {

std::optional<int64_t> ResidentMemoryBytes() noexcept {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) == 0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(counters.WorkingSetSize);
}

}  // namespace qvdemo
