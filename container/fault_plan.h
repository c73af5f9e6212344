// CFaultPlan: when a switchable container operation should fail. Calls are
// counted from 1 since the plan was armed; failAtCall 0 never fails. A plan
// that is not persistent fails the failAtCall-th call only; a persistent one
// fails that call and every later one.
#pragma once

#include <cstdint>

namespace container {

struct CFaultPlan {
    int32_t failAtCall = 0;
    bool persistent = false;

    bool Fails(int64_t call) const noexcept {
        if (failAtCall <= 0) {
            return false;
        }
        return persistent ? call >= failAtCall : call == failAtCall;
    }
};

}  // namespace container
