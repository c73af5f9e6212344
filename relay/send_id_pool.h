// SendIDPool: a fixed stack of free send IDs with its own lock.
//
// The channel holds two: the asynchronous pool gives each registering
// plug-in its send ID for as long as it stays registered; the synchronous
// pool lends one to each synchronous send for the time of its wait. Every ID
// given back is stamped with the pool's release count as its new sequence
// number, so an answer still on its way to the old ID matches nobody.
//
// All operations may be called from any thread; each holds the pool lock
// for a few arithmetic steps and takes no other lock (the lock is innermost).
// Nothing allocates after construction.
#pragma once

#include <cstdint>
#include <memory>

#include "host/os.h"

namespace qv {

class SendIDPool {
public:
    // Capacity is cut to kMaxSlotIndex. When the ID stack cannot be
    // allocated the pool is empty (capacity 0).
    SendIDPool(int32_t requestedCapacity, bool async) noexcept;
    ~SendIDPool() = default;
    SendIDPool(const SendIDPool&) = delete;
    SendIDPool& operator=(const SendIDPool&) = delete;

    // A free send ID, now handed out; 0 when none is free.
    int32_t Allocate() noexcept;
    // Takes a handed-out send ID back under a new sequence number. False,
    // changing nothing, when no send ID is handed out. The caller gives back
    // only IDs this pool handed out, each once.
    bool Release(int32_t sendId) noexcept;

    int32_t Capacity() const noexcept { return m_capacity; }
    // Capacity minus the send IDs handed out.
    int32_t Free() noexcept;

private:
    CORLA2::CThreadMutex m_lock;
    std::unique_ptr<int32_t[]> m_idStack;  // free IDs at [m_handedOut, m_capacity), under m_lock
    int32_t m_handedOut QV_GUARDED_BY(m_lock) = 0;
    int32_t m_capacity = 0;  // set by the constructor alone
    bool m_async;
    uint32_t m_releaseCount QV_GUARDED_BY(m_lock) = 0;  // wraps; its low 18 bits become sequence numbers
};

}  // namespace qv
