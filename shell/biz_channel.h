// CBizChannelImpl: the business facet ("biz_qv") that plug-ins send through.
// It forwards every call unchanged to its owning channel, on the caller's
// thread; it never outlives the channel and destroys nothing.
#pragma once

#include "host/channel_interfaces.h"

namespace qv {

class CQVChannelImpl;

class CBizChannelImpl final : public IBizChannel {
public:
    explicit CBizChannelImpl(CQVChannelImpl* owner) noexcept : m_owner(owner) {}

    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }

    int32_t RegisterBiz(IBizPlugin* plugin) noexcept override;
    bool UnregisterBiz(int32_t sendId) noexcept override;
    IEsbMessage* SYNSendRecvMsg(IEsbMessage* request, bool* sent, int32_t timeoutMs) noexcept override;
    int32_t ASYSend(IEsbMessage* message, int32_t sendId) noexcept override;

private:
    CQVChannelImpl* m_owner;
};

}  // namespace qv
