// TransferCounters: six statistics of one kind of traffic. The channel keeps
// one set for synchronous ("SYNSend") and one for asynchronous ("ASYSend")
// traffic, each with its own lock.
//
// Increments take the set's lock for the one addition (CountEvent); readers
// (the management report) load without it. Each counter wraps modulo 2^32
// and reads as the signed value of its bits.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/os.h"

namespace qv {

// The counters in report order; the names are also the report's columns.
#define QV_TRANSFER_COUNTERS(X) \
    X(enter)                    \
    X(can_transfer)             \
    X(cant_transfer)            \
    X(ans_enter)                \
    X(ans_can_transfer)         \
    X(ans_cant_transfer)

struct TransferCounters {
#define QV_DECLARE_COUNTER(name) std::atomic<int32_t> name{0};
    QV_TRANSFER_COUNTERS(QV_DECLARE_COUNTER)
#undef QV_DECLARE_COUNTER
};

// One column of the counter report: its name and the counter it shows.
struct TransferCounterColumn {
    const char* name;
    std::atomic<int32_t> TransferCounters::*counter;
};

inline constexpr TransferCounterColumn kTransferCounterColumns[] = {
#define QV_COUNTER_COLUMN(name) {#name, &TransferCounters::name},
    QV_TRANSFER_COUNTERS(QV_COUNTER_COLUMN)
#undef QV_COUNTER_COLUMN
};

// Counts one event: holds `lock` for the single addition.
inline void CountEvent(std::atomic<int32_t>& counter, CORLA2::CThreadMutex& lock) noexcept {
    CORLA2::CAutoMutex guard(lock);
    counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qv
