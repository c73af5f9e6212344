// CQVChannelImpl: synchronous send and the wait for its answer.
#include <chrono>
#include <thread>

#include "relay/message_fields.h"
#include "relay/send_id.h"
#include "relay/trace.h"
#include "shell/channel.h"
#include "shell/log_records.h"

namespace qv {

namespace {

// Writes the sent flag when the caller gave one.
IEsbMessage* Finish(bool* sent, bool routerTookRequest, IEsbMessage* answer) noexcept {
    if (sent != nullptr) {
        *sent = routerTookRequest;
    }
    return answer;
}

}  // namespace

IEsbMessage* CQVChannelImpl::SYNSendRecvMsg(IEsbMessage* request, bool* sent, int32_t timeoutMs) noexcept {
    CountEvent(m_synCounters.enter);
    if (GetStatus() < STATUS_READY || request == nullptr) {
        CountEvent(m_synCounters.cant_transfer);
        return Finish(sent, false, nullptr);
    }
    TracePoint(m_traceWriter, m_inFilter, request, kLabelSyncRequest);
    if (!m_synSendIdPool) {
        CountEvent(m_synCounters.cant_transfer);
        LogRecord(log::kWhereSynSend, log::kNoSyncSendId, log::kTextSyncPoolMissing);
        return Finish(sent, false, nullptr);
    }
    const int32_t sendId = m_synSendIdPool->Allocate();
    if (sendId == 0) {
        CountEvent(m_synCounters.cant_transfer);
        LogRecord(log::kWhereSynSend, log::kNoSyncSendId, log::kTextSyncPoolExhausted);
        return Finish(sent, false, nullptr);
    }

    // Armed before the request leaves, so an answer that overtakes the
    // sender still finds the slot waiting; the event keeps its signal.
    SyncWaitSlot& slot = m_waitSlots[SlotIndexOf(sendId)];
    ArmWaitSlot(slot, sendId);

    // Giving the send ID back is each path's last use of the channel: once
    // every ID is back, teardown knows no sender is inside any more. Only a
    // slot left empty may be lent again, under a new sequence number.
    WriteInt(request, kRoutingItem, kRoutingSendId, sendId);
    if (SendToRouter(request) != 0) {
        CountEvent(m_synCounters.cant_transfer);
        LogRecord(log::kWhereSynSend, log::kRouterRefused, log::kTextSendToRouterFailed);
        // The slot was armed while the router decided: an answer carrying
        // this send ID (a guessed or stray one, since the request never
        // left) may already sit there, and is nobody's to receive.
        if (IEsbMessage* stray = DisarmWaitSlot(slot)) {
            stray->Release();
        }
        m_synSendIdPool->Release(sendId);
        return Finish(sent, false, nullptr);  // the caller keeps its stamped request
    }
    CountEvent(m_synCounters.can_transfer);

    const bool signalled = slot.m_event.Wait(timeoutMs) == CORLA2::EVENT_SIGNALED;
    if (!signalled) {
        LogRecord(log::kWhereSynSend, log::kSyncTimeout, log::kTextSyncTimeout);
    }
    IEsbMessage* answer = DisarmWaitSlot(slot);
    if (!signalled || answer == nullptr) {
        // A signal without an answer is the stop ending the wait, which ends
        // as a time-out does. An answer that slipped in after the time-out
        // is not handed out.
        if (signalled) {
            LogRecord(log::kWhereSynSend, log::kSyncTimeout, log::kTextSyncTimeout);
        }
        if (answer != nullptr) {
            answer->Release();
        }
        m_synSendIdPool->Release(sendId);
        return Finish(sent, true, nullptr);
    }
    CountEvent(m_synCounters.ans_can_transfer);
    TracePoint(m_traceWriter, m_outFilter, answer, kLabelSyncAnswer);
    m_synSendIdPool->Release(sendId);
    return Finish(sent, true, answer);
}

void CQVChannelImpl::ArmWaitSlot(SyncWaitSlot& slot, int32_t sendId) noexcept {
    CORLA2::CAutoMutex guard(m_waitSlotLock);
    slot.m_sendId = sendId;
    slot.m_waiting = !m_syncWaitsReleased;
    if (m_syncWaitsReleased) {
        slot.m_event.Set();  // no worker will deliver an answer any more
    }
}

IEsbMessage* CQVChannelImpl::DisarmWaitSlot(SyncWaitSlot& slot) noexcept {
    CORLA2::CAutoMutex guard(m_waitSlotLock);
    IEsbMessage* answer = slot.m_answer;
    slot.m_answer = nullptr;
    if (!slot.m_waiting) {
        // Somebody signalled the slot (an answer, or the stop); the signal
        // may still be pending when the wait timed out first.
        slot.m_event.Reset();
    }
    slot.m_waiting = false;
    return answer;
}

void CQVChannelImpl::ReleaseSyncWaiters() noexcept {
    CORLA2::CAutoMutex guard(m_waitSlotLock);
    m_syncWaitsReleased = true;
    if (!m_waitSlots) {
        return;
    }
    for (int32_t i = 1; i <= m_sendIdCapacity; ++i) {
        SyncWaitSlot& slot = m_waitSlots[i];
        if (slot.m_waiting) {
            slot.m_waiting = false;
            slot.m_event.Set();
        }
    }
}

void CQVChannelImpl::WaitForSyncSendersToLeave(int32_t timeoutMs) noexcept {
    if (!m_synSendIdPool) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_synSendIdPool->Free() < m_synSendIdPool->Capacity() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace qv
