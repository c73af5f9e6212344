// SyncWaitSlot: one slot of the wait-slot table (relay/wait_slot_table.h),
// where a synchronous sender and the worker that brings its answer meet.
//
// Each slot has a lock of its own, so that delivering one sender's answer
// never waits for another sender or worker. m_answer, m_waiting and
// m_sendId are read and written only under it. The event is set under it by
// the worker (or the release at stop) and waited on without it by the
// sender. While m_answer is not null the slot owns that message.
//
//   idle      m_waiting false, m_answer null
//   armed     m_waiting true,  m_answer null   (a sender waits under m_sendId)
//   answered  m_waiting false, m_answer set, event signalled
//   released  m_waiting false, m_answer null, event signalled (the channel
//             stopped: no answer will come, and the wait ends as a time-out)
//
// m_sendId changes only when a sender arms the slot and keeps the latest
// send's ID afterwards, so a late answer to an earlier send no longer matches.
#pragma once

#include <cstdint>

#include "host/message.h"
#include "host/os/cache_line.h"
#include "host/os/os.h"

namespace qv {

// On cache lines of its own: neighbouring slots serve unrelated senders.
struct alignas(kCacheLineSize) SyncWaitSlot {
    CORLA2::CThreadMutex m_lock;
    CORLA2::CEvent m_event{false};
    IEsbMessage* m_answer QV_GUARDED_BY(m_lock) = nullptr;
    bool m_waiting QV_GUARDED_BY(m_lock) = false;
    int32_t m_sendId QV_GUARDED_BY(m_lock) = 0;
};

}  // namespace qv
