/*
 * Stamps an outgoing message, traces it, then offers it to the router.
 */
#include "relay/router_hand_off.h"

#include "core/message_access.h"

namespace qv {

int32_t RouterHandOff::Send(IEsbMessage* message) const noexcept {
    if (m_router == nullptr) {
        return 1;  // nothing is stamped
    }
    WriteString(message, kRoutingItem, kRoutingChannelName, m_name);
    WriteString(message, kRoutingItem, kRoutingServerKey, m_serverKey);
    // Traced before SendMsg, because a message the router took is no longer ours to touch.
    m_tracer.Out(message, kLabelChannelToRouter);
    return m_router->SendMsg(message, &m_sender) != 0 ? 1 : 0;
}

}  // namespace qv
