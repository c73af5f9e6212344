// CLoopbackDemoRouter: the demo over the reference container's own router,
// which answers in-process in the mode, drop fraction, seed and delay that
// the options give (for business requests only; the registration is always
// answered).
//
// Owns the CRouter; used from the demo host's main thread, while the channel
// calls the router from its own threads.
#pragma once

#include "container/message_factory.h"
#include "container/router.h"
#include "tools/demo_router.h"

namespace qvdemo {

class CLoopbackDemoRouter final : public IDemoRouter {
public:
    CLoopbackDemoRouter(const DemoOptions& options, container::CMessageFactory& factory);

    IRouter* Router() noexcept override { return &m_router; }
    void OnChannelReady() override;
    // The host waits until this router is idle.
    void Settle(const CAsyncAnswers&) override {}
    bool Idle() const override { return m_router.AwaitIdle(0); }
    bool Connected() const override { return true; }
    int64_t AnswersPushed() const override { return m_router.AnswersDelivered(); }
    void Close() override;
    void Describe(RunFacts&) const override {}

private:
    const DemoOptions m_options;
    container::CRouter m_router;
};

}  // namespace qvdemo
