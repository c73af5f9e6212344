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

#include "host/services.h"

namespace bench {

class CEchoRouter final : public IRouter {
public:
    static constexpr int32_t kAccepted = 0;
    static constexpr int32_t kRefused = 1;

    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    int32_t SendMsg(IEsbMessage* message, IMessageService* sender) noexcept override;
};

}  // namespace bench
