/*
 * Numbers an operation's calls under one lock and lets the armed plan decide which fail; Arm
 * resets m_calls but leaves m_failures running.
 */
#include "container/fault_injector.h"

namespace container {

void CFaultInjector::Arm(CFaultPlan plan) noexcept {
    CMutexLock hold(m_lock);
    m_plan = plan;
    m_calls = 0;
}

bool CFaultInjector::NextCallFails() noexcept {
    CMutexLock hold(m_lock);
    // Incremented first, so the first call after Arm is number 1.
    const bool fails = m_plan.Fails(++m_calls);
    if (fails) {
        ++m_failures;
    }
    return fails;
}

int64_t CFaultInjector::Calls() const noexcept {
    CMutexLock hold(m_lock);
    return m_calls;
}

int64_t CFaultInjector::Failures() const noexcept {
    CMutexLock hold(m_lock);
    return m_failures;
}

}  // namespace container
