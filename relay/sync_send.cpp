// CQVChannelImpl: synchronous send and the wait for its answer.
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
    m_waitSlotLock.Acquire();
    slot.m_waiting = true;
    slot.m_sendId = sendId;
    m_waitSlotLock.Release();

    WriteInt(request, kRoutingItem, kRoutingSendId, sendId);
    if (SendToRouter(request) != 0) {
        CountEvent(m_synCounters.cant_transfer);
        LogRecord(log::kWhereSynSend, log::kRouterRefused, log::kTextSendToRouterFailed);
        // The slot was armed while the router decided: an answer carrying
        // this send ID (a guessed or stray one, since the request never
        // left) may already sit there, and is nobody's to receive.
        if (IEsbMessage* stray = DisarmWaitSlot(slot, sendId)) {
            stray->Release();
        }
        return Finish(sent, false, nullptr);  // the caller keeps its stamped request
    }
    CountEvent(m_synCounters.can_transfer);

    const bool answered = slot.m_event.Wait(timeoutMs) == CORLA2::EVENT_SIGNALED;
    if (!answered) {
        LogRecord(log::kWhereSynSend, log::kSyncTimeout, log::kTextSyncTimeout);
    }
    IEsbMessage* answer = DisarmWaitSlot(slot, sendId);
    if (!answered) {
        // An answer that slipped in after the time-out is not handed out.
        if (answer != nullptr) {
            answer->Release();
        }
        return Finish(sent, true, nullptr);
    }
    CountEvent(m_synCounters.ans_can_transfer);
    TracePoint(m_traceWriter, m_outFilter, answer, kLabelSyncAnswer);
    return Finish(sent, true, answer);
}

IEsbMessage* CQVChannelImpl::DisarmWaitSlot(SyncWaitSlot& slot, int32_t sendId) noexcept {
    m_waitSlotLock.Acquire();
    IEsbMessage* answer = slot.m_answer;
    slot.m_answer = nullptr;
    slot.m_waiting = false;
    if (answer != nullptr) {
        // The answer's signal may still be pending when the wait timed out.
        slot.m_event.Reset();
    }
    m_waitSlotLock.Release();
    // Only a slot left empty may be lent again, under a new sequence number.
    m_synSendIdPool->Release(sendId);
    return answer;
}

}  // namespace qv
