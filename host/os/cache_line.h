// Keeping values that different threads write apart: two such values on one
// cache line make every write of one thread evict the line from the other
// thread's core (false sharing).
#pragma once

#include <atomic>
#include <cstddef>

namespace qv {

inline constexpr std::size_t kCacheLineSize = 64;

// An atomic alone on its cache line: aligned to it and filling it.
template <typename T>
struct alignas(kCacheLineSize) CacheLineAtomic {
    std::atomic<T> value{};
};

}  // namespace qv
