/*
 * Forwards business calls to the owning channel with no check or state of its own, so the owner
 * must be alive at every call.
 */
#include "shell/biz_channel.h"

#include "host/ids.h"
#include "shell/channel.h"
#include "shell/interface_query.h"

namespace qv {

int32_t CBizChannelImpl::QueryInterface(const char* id, IKnown** out) noexcept {
    // Interface queries are answered here, not forwarded: the channel's ID is paired with the
    // owner, the way back from this facet.
    const InterfaceAnswer answers[] = {{ids::kChannel, m_owner}, {ids::kBizChannel, this}};
    return AnswerInterface(id, out, answers);
}

int32_t CBizChannelImpl::RegisterBiz(IBizPlugin* plugin) noexcept {
    return m_owner->RegisterBiz(plugin);
}

bool CBizChannelImpl::UnregisterBiz(int32_t sendId) noexcept {
    return m_owner->UnregisterBiz(sendId);
}

IEsbMessage* CBizChannelImpl::SYNSendRecvMsg(IEsbMessage* request, bool* sent, int32_t timeoutMs) noexcept {
    return m_owner->SYNSendRecvMsg(request, sent, timeoutMs);
}

int32_t CBizChannelImpl::ASYSend(IEsbMessage* message, int32_t sendId) noexcept {
    return m_owner->ASYSend(message, sendId);
}

}  // namespace qv
