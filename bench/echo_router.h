// CEchoRouter: the benchmark's router. It turns every request around as its
// own answer and pushes it back into the sending channel on the sender's
// thread before SendMsg returns, so a round trip costs what the channel
// itself does (sender to worker to sender) and no router thread or answer
// message of the container's. The registration request comes back marked
// as the registration answer.
//
// Owned by the rig; AddRef and Release answer 1. A request is the router's
// from SendMsg until PushMsg takes it back; one the channel refuses is
// released. Any thread may call SendMsg.
#pragma once

#include "container/uncounted.h"
#include "host/services.h"

namespace bench {

class CEchoRouter final : public container::CUncounted<IRouter> {
public:
    static constexpr int32_t kAccepted = qv::kRouterAccepted;
    static constexpr int32_t kRefused = qv::kRouterRefused;

    int32_t SendMsg(IEsbMessage* message, IMessageService* sender) noexcept override;
};

}  // namespace bench
