// Resident memory on Linux: the second field of /proc/self/statm, in pages.
#include <unistd.h>

#include <fstream>

#include "tools/service/metrics_resident_memory.h"

namespace qvdemo {

std::optional<int64_t> ResidentMemoryBytes() noexcept {
    std::ifstream statm("/proc/self/statm");
    int64_t sizePages = 0;
    int64_t residentPages = 0;
    const long pageBytes = sysconf(_SC_PAGESIZE);
    if (!(statm >> sizePages >> residentPages) || pageBytes <= 0) {
        return std::nullopt;
    }
    return residentPages * pageBytes;
}

}  // namespace qvdemo
