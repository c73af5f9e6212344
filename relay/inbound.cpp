// CQVChannelImpl: the inbound path, from the router through the worker
// queues to plug-ins and waiting senders.
#include "relay/message_fields.h"
#include "relay/send_id.h"
#include "relay/trace.h"
#include "shell/channel.h"
#include "shell/log_records.h"
#include "shell/status_control.h"

namespace qv {

namespace {

// PushMsg's answer when the channel has no queue for the message.
constexpr int32_t kPushRefused = 1;
// How long a worker blocks in Pop before it looks at the stop flag again.
constexpr int32_t kPopTimeoutMs = 40;

// Results of doRecvMsg.
constexpr int32_t kHandedOver = 0;
constexpr int32_t kNoSyncReceiver = 1;
constexpr int32_t kNoAsyncReceiver = -3;

}  // namespace

int32_t CQVChannelImpl::PushMsg(IEsbMessage* message, uint64_t tag) noexcept {
    if (message == nullptr || !IsInitialised()) {
        return kPushRefused;  // the router keeps its message
    }
    message->ProbeItem(kProbeOnPush);
    message->AddTrace(m_pushNote);
    // One atomic step instead of a lock around the index: message n after
    // construction goes to queue n modulo the worker count (1, 2, ..., 0),
    // which 2^64 messages would take to wrap.
    uint64_t queue = 0;
    if (m_workerCount > 1) {
        const uint64_t spread = m_roundRobinCount.value.fetch_add(1, std::memory_order_relaxed) + 1;
        queue = spread % static_cast<uint64_t>(m_workerCount);
    }
    return m_workerQueues[queue]->Push(message, tag);
}

int32_t CQVChannelImpl::WorkLoop(int32_t index) noexcept {
    if (index < 0 || index >= m_workerCount || !IsInitialised()) {
        return 1;
    }
    IMsgQueue* queue = m_workerQueues[index];
    while (m_stopFlag.load() == 0) {
        uint64_t tag = 0;
        if (IEsbMessage* message = queue->Pop(kPopTimeoutMs, &tag)) {
            message->AddTrace(m_popNote);
            OnRouterMsg(message);
        }
    }
    return 0;
}

void CQVChannelImpl::OnRouterMsg(IEsbMessage* message) noexcept {
    TracePoint(m_traceWriter, m_inFilter, message, kLabelRouterToChannel);
    if (IsRegistrationAnswer(message)) {
        m_statusControl->SetStatus(STATUS_READY);
        message->Release();
        return;
    }
    if (doRecvMsg(ReadInt(message, kRoutingItem, kRoutingSendId), message) != kHandedOver) {
        message->Release();
    }
}

int32_t CQVChannelImpl::doRecvMsg(int32_t sendId, IEsbMessage* message) noexcept {
    return IsAsyncSendId(sendId) ? doRecvAsyncAnswer(sendId, message) : doRecvSyncAnswer(sendId, message);
}

int32_t CQVChannelImpl::doRecvAsyncAnswer(int32_t sendId, IEsbMessage* message) noexcept {
    CountEvent(m_asyCounters.ans_enter);
    IBizPlugin* plugin = FindPlugin(sendId);
    if (plugin == nullptr) {
        CountEvent(m_asyCounters.ans_cant_transfer);
        LogRecord(log::kWhereRecvMsg, log::kSenderNotRegistered, log::kTextAnswerSenderUnknown);
        return kNoAsyncReceiver;
    }
    if (TraceEnabled(m_traceWriter, m_outFilter)) {
        TraceLabelBuffer label;
        const int32_t length = BuildTraceLabel(label, m_name, plugin->GetName());
        TracePoint(m_traceWriter, m_outFilter, message, label, length);
    }
    plugin->OnReceive(message);  // the plug-in owns the answer from here on
    CountEvent(m_asyCounters.ans_can_transfer);
    return kHandedOver;
}

int32_t CQVChannelImpl::doRecvSyncAnswer(int32_t sendId, IEsbMessage* message) noexcept {
    CountEvent(m_synCounters.ans_enter);
    const uint32_t slotIndex = SlotIndexOf(sendId);
    CORLA2::CAutoMutex guard(m_waitSlotLock);
    SyncWaitSlot* slot =
        m_waitSlots && slotIndex <= static_cast<uint32_t>(m_sendIdCapacity) ? &m_waitSlots[slotIndex] : nullptr;
    if (slot == nullptr || slot->m_sendId != sendId) {
        // The slot has moved on to a later send (or never existed): the
        // answer belongs to nobody waiting now.
        LogRecord(log::kWhereRecvMsg, log::kRouterRefused, log::kTextLateAnswer);
        return kNoSyncReceiver;
    }
    if (!slot->m_waiting) {
        CountEvent(m_synCounters.ans_cant_transfer);
        return kNoSyncReceiver;
    }
    slot->m_answer = message;  // the slot, then its sender, owns the answer
    slot->m_waiting = false;
    slot->m_event.Set();
    return kHandedOver;
}

}  // namespace qv
