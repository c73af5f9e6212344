#include "relay/send_id_pool.h"

#include <algorithm>
#include <new>

#include "core/as_index.h"
#include "relay/send_id.h"

namespace qv {

SendIDPool::SendIDPool(int32_t requestedCapacity, bool async) noexcept : m_async(async) {
    const int32_t capacity = std::clamp(requestedCapacity, 0, kMaxSlotIndex);
    m_idStack.reset(new (std::nothrow) int32_t[AsIndex(capacity)]);
    if (!m_idStack) {
        return;  // capacity stays 0: Allocate always answers 0
    }
    m_capacity = capacity;
    // A new pool hands out slot indexes 1, 2, 3... with sequence number 0.
    for (int32_t i = 0; i < m_capacity; ++i) {
        m_idStack[AsIndex(i)] = MakeSendId(static_cast<uint32_t>(i + 1), 0, m_async);
    }
}

int32_t SendIDPool::Allocate() noexcept {
    CORLA2::CAutoMutex guard(m_lock);
    if (m_handedOut >= m_capacity) {
        return 0;
    }
    const int32_t sendId = m_idStack[AsIndex(m_handedOut)];
    m_idStack[AsIndex(m_handedOut)] = 0;
    ++m_handedOut;
    return sendId;
}

bool SendIDPool::Release(int32_t sendId) noexcept {
    CORLA2::CAutoMutex guard(m_lock);
    if (m_handedOut <= 0) {
        return false;
    }
    ++m_releaseCount;  // the first release of a pool stamps sequence number 1
    --m_handedOut;
    m_idStack[AsIndex(m_handedOut)] = MakeSendId(SlotIndexOf(sendId), m_releaseCount, m_async);
    return true;
}

int32_t SendIDPool::Free() noexcept {
    CORLA2::CAutoMutex guard(m_lock);
    return m_capacity - m_handedOut;
}

}  // namespace qv
