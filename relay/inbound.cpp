// Relay: the inbound path, from the router through the worker queues to
// plug-ins and waiting senders.
#include "core/channel_status.h"
#include "core/log_records.h"
#include "core/message_access.h"
#include "relay/relay.h"
#include "relay/send_id.h"

namespace qv {

namespace {

// PushMsg's answer when the channel has no queue for the message.
constexpr int32_t kPushRefused = 1;

// Results of doRecvMsg.
constexpr int32_t kHandedOver = 0;
constexpr int32_t kNoSyncReceiver = 1;
constexpr int32_t kNoAsyncReceiver = -3;

}  // namespace

int32_t Relay::PushMsg(IEsbMessage* message, uint64_t tag) noexcept {
    const EntryPass pass(m_gate);
    if (!pass.Admitted() || message == nullptr || !IsAllocated()) {
        return kPushRefused;  // the router keeps its message
    }
    message->ProbeItem(kProbeOnPush);
    message->AddTrace(m_tracer.PushNote());
    return m_workers.Push(message, tag);
}

void Relay::OnPopped(IEsbMessage* message) noexcept {
    message->AddTrace(m_tracer.PopNote());
    OnRouterMsg(message);
}

void Relay::OnRouterMsg(IEsbMessage* message) noexcept {
    m_tracer.In(message, kLabelRouterToChannel);
    if (IsRegistrationAnswer(message)) {
        m_setup.status.SetStatus(STATUS_READY);
        message->Release();
        return;
    }
    if (doRecvMsg(ReadInt(message, kRoutingItem, kRoutingSendId), message) != kHandedOver) {
        message->Release();
    }
}

int32_t Relay::doRecvMsg(int32_t sendId, IEsbMessage* message) noexcept {
    return IsAsyncSendId(sendId) ? doRecvAsyncAnswer(sendId, message) : doRecvSyncAnswer(sendId, message);
}

int32_t Relay::doRecvAsyncAnswer(int32_t sendId, IEsbMessage* message) noexcept {
    CountEvent(m_asyCounters.ans_enter);
    IBizPlugin* plugin = m_registry.Find(sendId);
    if (plugin == nullptr) {
        CountEvent(m_asyCounters.ans_cant_transfer);
        m_setup.log.Record(log::kWhereRecvMsg, log::kSenderNotRegistered, log::kTextAnswerSenderUnknown);
        return kNoAsyncReceiver;
    }
    if (m_tracer.OutEnabled()) {
        TraceLabelBuffer label;
        const int32_t length = BuildTraceLabel(label, m_setup.name, plugin->GetName());
        m_tracer.Out(message, label, length);
    }
    plugin->OnReceive(message);  // the plug-in owns the answer from here on
    CountEvent(m_asyCounters.ans_can_transfer);
    return kHandedOver;
}

int32_t Relay::doRecvSyncAnswer(int32_t sendId, IEsbMessage* message) noexcept {
    CountEvent(m_synCounters.ans_enter);
    switch (m_waitSlots.Deliver(sendId, message)) {
        case WaitSlotTable::Delivery::kHandedOver:
            return kHandedOver;  // the slot, then its sender, owns the answer
        case WaitSlotTable::Delivery::kStale:
            m_setup.log.Record(log::kWhereRecvMsg, log::kLateSyncAnswer, log::kTextLateAnswer);
            return kNoSyncReceiver;
        case WaitSlotTable::Delivery::kNobodyWaiting:
            break;
    }
    CountEvent(m_synCounters.ans_cant_transfer);
    return kNoSyncReceiver;
}

}  // namespace qv
