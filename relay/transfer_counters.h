// TransferCounters: six statistics of one kind of traffic. The channel keeps
// one set for synchronous ("SYNSend") and one for asynchronous ("ASYSend")
// traffic.
//
// Each event is one atomic increment (CountEvent), so no lock is needed: a
// lock around a single addition that every reader skips guards nothing the
// atomic does not. Readers (the management report) load without a lock and
// may see a set in the middle of an operation's increments. Senders and
// workers count at the same time, many of each, so every counter is
// sharded (relay/sharded_counter.h).
#pragma once

#include <cstdint>

#include "relay/sharded_counter.h"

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
// A member name cannot be parenthesised.
#define QV_DECLARE_COUNTER(name) ShardedCounter name;  // NOLINT(bugprone-macro-parentheses)
    QV_TRANSFER_COUNTERS(QV_DECLARE_COUNTER)
#undef QV_DECLARE_COUNTER
};

// One column of the counter report: its name and the counter it shows.
struct TransferCounterColumn {
    const char* name;
    ShardedCounter TransferCounters::*counter;
};

inline constexpr TransferCounterColumn kTransferCounterColumns[] = {
#define QV_COUNTER_COLUMN(name) {#name, &TransferCounters::name},
    QV_TRANSFER_COUNTERS(QV_COUNTER_COLUMN)
#undef QV_COUNTER_COLUMN
};

// Counts one event.
inline void CountEvent(ShardedCounter& counter) noexcept {
    counter.Add();
}

}  // namespace qv
