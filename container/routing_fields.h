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

// A status answer (CAnswerMaker::StatusAnswer): value 0 of this item says
// why the router answered in place of a responder. An answer a responder
// made has no such item.
inline constexpr int32_t kRouterStatusItem = 101;
inline constexpr int32_t kRouterStatusValue = 0;
inline constexpr int32_t kRouterStatusNone = 0;
inline constexpr int32_t kRouterStatusNoResponder = 1;  // nobody listens on the request subject
inline constexpr int32_t kRouterStatusErrorReply = 2;   // the responder could not read the request

// The send ID a message carries, read through its item interface as the
// channel reads it; 0 when the message gives no routing item.
inline int32_t ReadSendId(IEsbMessage* message) noexcept {
    IEsbItem* routing = message->GetItem(kRoutingItem);
    return routing != nullptr ? routing->GetInt(kRoutingSendId) : 0;
}

}  // namespace container
