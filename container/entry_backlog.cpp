/*
 * Circular FIFO whose occupied run starts at m_front and wraps at the vector's size.
 */
#include "container/entry_backlog.h"

namespace container {

namespace {
constexpr size_t kFirstCapacity = 1024;
}  // namespace

void CEntryBacklog::Push(const SQueueEntry& entry) {
    // Also true at the start, when both are 0, so the modulo below never divides by zero.
    if (m_size == m_slots.size()) {
        Grow();
    }
    m_slots[(m_front + m_size) % m_slots.size()] = entry;
    ++m_size;
}

SQueueEntry CEntryBacklog::Pop() noexcept {
    const SQueueEntry entry = m_slots[m_front];
    m_front = (m_front + 1) % m_slots.size();
    --m_size;
    return entry;
}

void CEntryBacklog::Grow() {
    std::vector<SQueueEntry> larger(m_slots.empty() ? kFirstCapacity : m_slots.size() * 2);
    for (size_t i = 0; i < m_size; ++i) {
        // Unwraps the run: with 4 slots and m_front 3, old slots 3, 0, 1, 2 become 0 to 3.
        larger[i] = m_slots[(m_front + i) % m_slots.size()];
    }
    m_slots.swap(larger);
    m_front = 0;
}

}  // namespace container
