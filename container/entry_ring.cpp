#include "container/entry_ring.h"

#include <thread>

#include "host/os/spin_wait.h"

namespace container {

namespace {
// Spins on a cell whose pusher has claimed it but not filled it yet, before
// yielding to let a pusher that was preempted there finish.
constexpr uint32_t kSpinsBeforeYield = 64;
}  // namespace

CEntryRing::CEntryRing(uint64_t capacity) : m_indexMask(capacity - 1), m_cells(std::make_unique<Cell[]>(capacity)) {
    // A cell waits for the pusher of lap 0 when its sequence equals its index.
    for (uint64_t i = 0; i < capacity; ++i) {
        m_cells[i].sequence.store(i, std::memory_order_relaxed);
    }
}

CEntryRing::PushResult CEntryRing::TryPush(const SQueueEntry& entry, bool throughDivert) noexcept {
    uint64_t position = m_pushPosition.load(std::memory_order_relaxed);
    for (;;) {
        if ((position & kClosedBit) != 0) {
            return PushResult::kClosed;
        }
        if ((position & kDivertBit) != 0 && !throughDivert) {
            return PushResult::kDiverted;
        }
        const uint64_t index = position & ~kFlagBits;
        Cell& cell = m_cells[index & m_indexMask];
        const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto lag = static_cast<int64_t>(sequence - index);
        if (lag < 0) {
            return PushResult::kFull;  // the cell still holds last lap's entry
        }
        if (lag > 0) {
            position = m_pushPosition.load(std::memory_order_relaxed);  // another pusher took it
            continue;
        }
        // Adding one keeps the flag bits as they were; a change of a bit
        // since the load makes the exchange fail.
        if (m_pushPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
            cell.entry = entry;
            // Sequentially consistent, as the queue's wake-up rule needs.
            cell.sequence.store(index + 1, std::memory_order_seq_cst);
            return PushResult::kPushed;
        }
    }
}

bool CEntryRing::TryPop(SQueueEntry& entry, Claimed claimed) noexcept {
    uint64_t position = m_popPosition.load(std::memory_order_relaxed);
    for (uint32_t spins = 0;;) {
        Cell& cell = m_cells[position & m_indexMask];
        const uint64_t sequence = cell.sequence.load(std::memory_order_seq_cst);
        const auto lag = static_cast<int64_t>(sequence - (position + 1));
        if (lag == 0) {
            if (m_popPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                entry = cell.entry;
                // The cell waits for the pusher of the next lap.
                cell.sequence.store(position + m_indexMask + 1, std::memory_order_release);
                return true;
            }
            continue;
        }
        if (lag > 0) {
            position = m_popPosition.load(std::memory_order_relaxed);  // another popper took it
            continue;
        }
        // Without reading the pushers' line unless asked to.
        if (claimed == Claimed::kSkip || (m_pushPosition.load(std::memory_order_acquire) & ~kFlagBits) == position) {
            return false;
        }
        // Claimed but not filled yet: the pusher is between two instructions.
        if (++spins % kSpinsBeforeYield == 0) {
            std::this_thread::yield();
        } else {
            CORLA2::CpuRelax();
        }
        position = m_popPosition.load(std::memory_order_relaxed);
    }
}

bool CEntryRing::LooksEmpty() const noexcept {
    return (m_pushPosition.load(std::memory_order_relaxed) & ~kFlagBits) ==
           m_popPosition.load(std::memory_order_relaxed);
}

void CEntryRing::SetDivert(bool divert) noexcept {
    if (divert) {
        m_pushPosition.fetch_or(kDivertBit, std::memory_order_seq_cst);
    } else {
        m_pushPosition.fetch_and(~kDivertBit, std::memory_order_seq_cst);
    }
}

void CEntryRing::Close() noexcept {
    m_pushPosition.fetch_or(kClosedBit, std::memory_order_seq_cst);
}

bool CEntryRing::IsClosed() const noexcept {
    return (m_pushPosition.load(std::memory_order_seq_cst) & kClosedBit) != 0;
}

}  // namespace container
