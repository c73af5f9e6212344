#include "tools/loopback_demo_router.h"

namespace qvdemo {

namespace {

// Hang guard: never reached by a working channel.
constexpr int32_t kIdleGuardMs = 30000;

}  // namespace

CLoopbackDemoRouter::CLoopbackDemoRouter(const DemoOptions& options, container::CMessageFactory& factory)
    : m_options(options), m_router(factory) {}

void CLoopbackDemoRouter::OnChannelReady() {
    m_router.SetMode(m_options.routerMode);
    m_router.SetDropFraction(m_options.dropFraction);
    m_router.SetSeed(m_options.seed);
    m_router.SetDelayMs(m_options.delayMs);
}

void CLoopbackDemoRouter::Close() {
    // No answer may be pushed into a channel that is gone.
    m_router.AwaitIdle(kIdleGuardMs);
}

}  // namespace qvdemo
