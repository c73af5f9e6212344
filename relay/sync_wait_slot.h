// SyncWaitSlot: one slot of the wait-slot table (relay/wait_slot_table.h),
// where a synchronous sender and the worker that brings its answer meet.
//
// m_answer, m_waiting and m_sendId are read and written only under the
// table's lock. The event is set under that lock by the worker and waited
// on without it by the sender. While m_answer is not null the slot owns
// that message.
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
#include "host/os.h"

namespace qv {

struct SyncWaitSlot {
    CORLA2::CEvent m_event{false};
    IEsbMessage* m_answer = nullptr;
    bool m_waiting = false;
    int32_t m_sendId = 0;
};

}  // namespace qv
