// Relay: registration and the asynchronous send of business plug-ins.
#include "core/channel_status.h"
#include "core/log_records.h"
#include "core/message_access.h"
#include "relay/relay.h"
#include "relay/send_id.h"

namespace qv {

// The results of ASYSend are the contract's (host/channel_interfaces.h).

int32_t Relay::RegisterBiz(IBizPlugin* plugin) noexcept {
    // Once the gate is closed the answer is 0, the same as for a failed registration.
    const EntryPass pass(m_gate);
    return pass.Admitted() ? m_registry.Register(plugin) : 0;
}

bool Relay::UnregisterBiz(int32_t sendId) noexcept {
    const EntryPass pass(m_gate);
    return pass.Admitted() && m_registry.Unregister(sendId);
}

// The pass is held until the return, through the call into the router, so teardown can wait for a
// sender blocked there.
int32_t Relay::ASYSend(IEsbMessage* message, int32_t sendId) noexcept {
    const EntryPass pass(m_gate);
    if (!pass.Admitted()) {
        return kAsyNotReady;  // the channel is being destroyed
    }
    CountEvent(m_asyCounters.enter);
    if (m_setup.status.GetStatus() < STATUS_READY) {
        CountEvent(m_asyCounters.cant_transfer);
        return kAsyNotReady;
    }
    if (message == nullptr) {
        return kAsyNullMessage;
    }
    const int32_t result = doASYSend(message, sendId);
    // Failures of doASYSend are counted here in one place, while it counts its own success;
    // counting a failure there as well would double it.
    if (result != kAsySent) {
        CountEvent(m_asyCounters.cant_transfer);
    }
    return result;
}

int32_t Relay::doASYSend(IEsbMessage* message, int32_t sendId) noexcept {
    if (!IsAsyncSendId(sendId)) {
        m_setup.log.Record(log::kWhereAsySend, log::kSenderNotRegistered, log::kTextSenderIdUnregistered);
        return kAsyNotAsyncId;
    }
    if (m_tracer.InEnabled()) {
        // The plug-in is looked up only for the trace label. An ID nobody holds gets a fixed label
        // and the message is still sent.
        if (IBizPlugin* plugin = m_registry.Find(sendId)) {
            TraceLabelBuffer label;
            const int32_t length = BuildTraceLabel(label, plugin->GetName(), m_setup.name);
            m_tracer.In(message, label, length);
        } else {
            m_tracer.In(message, kLabelUnknownToChannel);
        }
    }
    // Stamped before the send, because an accepted message belongs to the router and must not be
    // touched again. doRecvMsg reads the same field of the answer to find the plug-in.
    WriteInt(message, kRoutingItem, kRoutingSendId, sendId);
    if (m_handOff.Send(message) != 0) {
        m_setup.log.Record(log::kWhereAsySend, log::kRouterRefused, log::kTextSendToRouterFailed);
        return kAsyRouterRefused;  // the caller keeps its stamped message
    }
    CountEvent(m_asyCounters.can_transfer);
    return kAsySent;
}

}  // namespace qv
