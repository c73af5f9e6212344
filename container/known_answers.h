// The IKnown answers shared by the container's objects that neither answer
// interfaces nor count references (they are owned by whoever made them).
#pragma once

#include <cstdint>

#include "host/known.h"

namespace container {

inline constexpr int32_t kNoInterface = 0;
inline constexpr int32_t kInterfaceFound = 1;
// What AddRef and Release answer on an object that does not count.
inline constexpr int32_t kNotCounted = 1;

// QueryInterface of an object that answers nothing: stores null at a
// non-null `out` and returns kNoInterface.
inline int32_t AnswerNoInterface(IKnown** out) noexcept {
    if (out != nullptr) {
        *out = nullptr;
    }
    return kNoInterface;
}

}  // namespace container
