// Access to the message fields the channel reads and writes that survives a
// message without the item: a missing item reads as 0 and a write to it is
// skipped.
#pragma once

#include <cstdint>

#include "host/message.h"
#include "host/message_fields.h"

namespace qv {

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
    return (kind == 2 || kind == 3) && state == kRegistrationAnswerMark;
}

}  // namespace qv
