// The message fields the channel reads and writes, and access that survives
// a message without the item: a missing item reads as 0 and a write to it is
// skipped.
#pragma once

#include <cstdint>

#include "host/message.h"

namespace qv {

// Routing item, stamped on every outgoing message and read on answers.
inline constexpr int32_t kRoutingItem = 100;
inline constexpr int32_t kRoutingServerKey = 1;
inline constexpr int32_t kRoutingChannelName = 2;
inline constexpr int32_t kRoutingSendId = 3;

// The router's answer to the registration request: item 3 value 0 is 2 or
// 3, item 5 value 0 is 2.
inline constexpr int32_t kAnswerKindItem = 3;
inline constexpr int32_t kAnswerStateItem = 5;

// Asked of every pushed message; the container decides what it means.
inline constexpr int32_t kProbeOnPush = 52;
// Prepare arguments that turn a new message into the registration request.
inline constexpr int32_t kRegistrationKind = 2;
inline constexpr int32_t kRegistrationVariant = 2;

inline int32_t ReadInt(IEsbMessage* message, int32_t tag, int32_t index) noexcept {
    IEsbItem* item = message->GetItem(tag);
    return item != nullptr ? item->GetInt(index) : 0;
}

inline void WriteInt(IEsbMessage* message, int32_t tag, int32_t index, int32_t value) noexcept {
    if (IEsbItem* item = message->GetItem(tag)) {
        item->SetInt(value, index);
    }
}

inline void WriteString(IEsbMessage* message, int32_t tag, int32_t index, const char* text) noexcept {
    if (IEsbItem* item = message->GetItem(tag)) {
        item->SetString(text, index);
    }
}

inline bool IsRegistrationAnswer(IEsbMessage* message) noexcept {
    const int32_t state = ReadInt(message, kAnswerStateItem, 0);
    const int32_t kind = ReadInt(message, kAnswerKindItem, 0);
    return (kind == 2 || kind == 3) && state == 2;
}

}  // namespace qv
