// CFaultInjector: applies a CFaultPlan to one operation. The operation asks
// NextCallFails once per call; arming a plan restarts the call count, so a
// test can say "the third NewMessage from now fails".
//
// Any thread may call any operation.
#pragma once

#include <cstdint>

#include "container/fault_plan.h"
#include "container/mutex.h"

namespace container {

class CFaultInjector {
public:
    void Arm(CFaultPlan plan) noexcept;
    // Counts one call; true when the plan makes it fail.
    bool NextCallFails() noexcept;
    // Calls since the plan was armed, failed ones included.
    int64_t Calls() const noexcept;
    // Calls failed by any plan.
    int64_t Failures() const noexcept;

private:
    mutable CMutex m_lock;
    CFaultPlan m_plan QV_GUARDED_BY(m_lock);
    int64_t m_calls QV_GUARDED_BY(m_lock) = 0;
    int64_t m_failures QV_GUARDED_BY(m_lock) = 0;
};

}  // namespace container
