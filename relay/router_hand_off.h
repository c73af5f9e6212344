// RouterHandOff: hands outgoing messages to the container's router, stamped
// with the channel's name and server key (routing item, values 2 and 1) and
// traced on their way out.
//
// The router is injected on the set-up thread; Send may then run on any
// thread. The router, the sender and the texts are not owned: the texts are
// the channel's own buffers, read at each send.
#pragma once

#include <cstdint>

#include "host/channel_interfaces.h"
#include "host/message.h"
#include "host/services.h"
#include "relay/tracer.h"

namespace qv {

class RouterHandOff {
public:
    RouterHandOff(IMessageService& sender, const char* name, const char* serverKey, const Tracer& tracer) noexcept
        : m_sender(sender), m_name(name), m_serverKey(serverKey), m_tracer(tracer) {}

    void SetRouter(IRouter* router) noexcept { m_router = router; }

    // 0 when the router took the message, which it owns from then on; 1 when
    // there is no router or it refused, and the caller keeps the message.
    int32_t Send(IEsbMessage* message) const noexcept;

private:
    IMessageService& m_sender;
    const char* m_name;
    const char* m_serverKey;
    const Tracer& m_tracer;
    IRouter* m_router = nullptr;
};

}  // namespace qv
