// The message fields the container's router and plug-ins read and write:
// the routing item the channel stamps on every request and the router copies
// onto its answer, and the marks of the registration exchange.
#pragma once

#include <cstdint>

#include "host/message.h"
#include "host/message_fields.h"

namespace container {

using qv::kAnswerKindItem;
using qv::kAnswerStateItem;
using qv::kRegistrationAnswerMark;
using qv::kRegistrationKind;
using qv::kRegistrationVariant;
using qv::kRoutingChannelName;
using qv::kRoutingItem;
using qv::kRoutingSendId;
using qv::kRoutingServerKey;

// The send ID a message carries, read through its item interface as the
// channel reads it; 0 when the message gives no routing item.
inline int32_t ReadSendId(IEsbMessage* message) noexcept {
    IEsbItem* routing = message->GetItem(kRoutingItem);
    return routing != nullptr ? routing->GetInt(kRoutingSendId) : 0;
}

}  // namespace container
