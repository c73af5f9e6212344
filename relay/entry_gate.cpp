/*
 * Counts a caller in before looking at the closed flag and takes the count back when the gate is
 * closed. Teardown polls the sum of the shards until it is zero or the time is up.
 */
#include "relay/entry_gate.h"

#include <chrono>
#include <thread>

namespace qv {

namespace {

// How often teardown looks again while callers are still inside.
constexpr auto kRecheckInterval = std::chrono::milliseconds(1);

}  // namespace

std::size_t EntryGate::Enter() noexcept {
    const std::size_t shard = ShardedCounter::ShardOfThisThread();
    m_shards[shard].value.fetch_add(1);
    // Checked after the increment: the other way round, Close and a zero sum could fall between
    // the two steps and let a caller in during teardown.
    if (m_closed.load()) {
        Leave(shard);
        return kClosed;
    }
    return shard;
}

int32_t EntryGate::Inside() const noexcept {
    int32_t inside = 0;
    for (const CacheLineAtomic<int32_t>& shard : m_shards) {
        inside += shard.value.load();
    }
    return inside;
}

bool EntryGate::AwaitEmpty(int32_t timeoutMs) const noexcept {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is looked at before the clock, so a time-out of 0 still succeeds when nobody is
    // inside.
    while (Inside() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kRecheckInterval);
    }
    return true;
}

}  // namespace qv
