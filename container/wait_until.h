// WaitUntil: the one time-out rule of the container's blocking calls, on top
// of a condition variable: a negative time-out waits without limit, 0 only
// looks, a positive one waits that many milliseconds at most.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "container/mutex.h"

namespace container {

// True when `ready` holds on return; `hold` must lock the mutex guarding it.
template <typename Ready>
bool WaitUntil(std::condition_variable& signal, CUniqueLock& hold, int32_t timeoutMs, Ready ready) {
    if (timeoutMs < 0) {
        signal.wait(hold.Native(), ready);
        return true;
    }
    return signal.wait_for(hold.Native(), std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace container
