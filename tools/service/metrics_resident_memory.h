// The host process's resident memory, for the metrics: from /proc on Linux,
// from the process's working set on Windows. Any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace qvdemo {

// In bytes; none when the system does not say.
std::optional<int64_t> ResidentMemoryBytes() noexcept;

}  // namespace qvdemo
