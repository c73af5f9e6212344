// The message fields the container's router and plug-ins read and write:
// the routing item the channel stamps on every request and the router copies
// onto its answer, and the marks of the registration exchange.
#pragma once

#include <cstdint>

#include "host/message.h"

namespace container {

inline constexpr int32_t kRoutingItem = 100;
inline constexpr int32_t kRoutingServerKey = 1;
inline constexpr int32_t kRoutingChannelName = 2;
inline constexpr int32_t kRoutingSendId = 3;

// Prepare(kind, variant) that turns a new message into the channel's
// registration request.
inline constexpr int32_t kRegistrationKind = 2;
inline constexpr int32_t kRegistrationVariant = 2;

// The registration answer: value 0 of both items holds the mark.
inline constexpr int32_t kAnswerKindItem = 3;
inline constexpr int32_t kAnswerStateItem = 5;
inline constexpr int32_t kRegistrationAnswerMark = 2;

// The send ID a message carries, read through its item interface as the
// channel reads it; 0 when the message gives no routing item.
inline int32_t ReadSendId(IEsbMessage* message) noexcept
{
    IEsbItem* routing = message->GetItem(kRoutingItem);
    return routing != nullptr ? routing->GetInt(kRoutingSendId) : 0;
}

}  // namespace container
