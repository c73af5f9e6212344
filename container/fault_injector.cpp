#include "container/fault_injector.h"

namespace container {

void CFaultInjector::Arm(CFaultPlan plan) noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    m_plan = plan;
    m_calls = 0;
}

bool CFaultInjector::NextCallFails() noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    const bool fails = m_plan.Fails(++m_calls);
    if (fails) {
        ++m_failures;
    }
    return fails;
}

int64_t CFaultInjector::Calls() const noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
}

int64_t CFaultInjector::Failures() const noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_failures;
}

}  // namespace container
