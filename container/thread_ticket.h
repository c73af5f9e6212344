// ThreadTicket: a small number of the calling thread's own, handed out in
// turn as threads first ask, so that a few busy threads spread over the
// lanes or shards that the container keeps per thread.
//
// Any thread may call; the answer never changes for a thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace container {

inline uint32_t ThreadTicket() noexcept {
    static std::atomic<uint32_t> next{0};
    thread_local const uint32_t ticket = next.fetch_add(1, std::memory_order_relaxed);
    return ticket;
}

}  // namespace container
