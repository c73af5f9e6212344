// The interface lookup shared by the channel and its facets: the ID is
// compared, exactly and case-sensitively, with each answered ID in order.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/known.h"

namespace qv {

struct InterfaceAnswer {
    const char* id;
    IKnown* answer;
};

// 1 and the answer at *out on a match; 0 and null at *out otherwise. A null
// ID or a null out-address answers 0 and writes nothing.
template <std::size_t N>
int32_t AnswerInterface(const char* id, IKnown** out, const InterfaceAnswer (&answers)[N]) noexcept {
    if (id == nullptr || out == nullptr) {
        return 0;
    }
    for (const InterfaceAnswer& candidate : answers) {
        if (std::strcmp(id, candidate.id) == 0) {
            *out = candidate.answer;
            return 1;
        }
    }
    *out = nullptr;
    return 0;
}

}  // namespace qv
