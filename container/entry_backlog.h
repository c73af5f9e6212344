// CEntryBacklog: where CMsgQueue keeps the entries that found its ring full,
// in order. A circular buffer that doubles when full and keeps its size
// when emptied, so a queue that has once reached its working depth does not
// touch the heap again.
//
// Owned by its CMsgQueue, which guards it with its lock.
#pragma once

#include <cstddef>
#include <vector>

#include "container/queue_entry.h"

namespace container {

class CEntryBacklog {
public:
    bool Empty() const noexcept { return m_size == 0; }
    size_t Size() const noexcept { return m_size; }
    // Throws std::bad_alloc when it must grow and cannot; it then holds
    // what it held before.
    void Push(const SQueueEntry& entry);
    // The oldest entry; the backlog must not be empty.
    SQueueEntry Pop() noexcept;

private:
    void Grow();

    std::vector<SQueueEntry> m_slots;
    size_t m_front = 0;
    size_t m_size = 0;
};

}  // namespace container
