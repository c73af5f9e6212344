// The message fields the channel and the container agree on: the routing
// item stamped on every request and carried back on its answer, and the
// marks of the registration exchange.
#pragma once

#include <cstdint>

namespace qv {

// Routing item, stamped on every outgoing message and read on answers.
inline constexpr int32_t kRoutingItem = 100;
inline constexpr int32_t kRoutingServerKey = 1;
inline constexpr int32_t kRoutingChannelName = 2;
inline constexpr int32_t kRoutingSendId = 3;

// Prepare(kind, variant) turns a new message into the registration request.
inline constexpr int32_t kRegistrationKind = 2;
inline constexpr int32_t kRegistrationVariant = 2;

// The router's answer to the registration request: value 0 of item 3 is 2
// or 3, value 0 of item 5 is 2.
inline constexpr int32_t kAnswerKindItem = 3;
inline constexpr int32_t kAnswerStateItem = 5;
inline constexpr int32_t kRegistrationAnswerMark = 2;

// Asked of every pushed message; the container decides what it means.
inline constexpr int32_t kProbeOnPush = 52;

}  // namespace qv
