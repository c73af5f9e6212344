// CAnswerThenRefuseRouter: a router in front of the container's CRouter
// that, while switched on, answers a business request and then refuses it:
// the answer, carrying the request's send ID, is pushed into the channel and
// dealt with by a worker before SendMsg returns "refused". It drives the
// one window a fresh synchronous send ID is exposed in, between arming the
// wait slot and the router's verdict, deterministically; a guessed send ID
// can hit the same window by chance. Everything else, and every request
// while switched off, goes to the wrapped router.
//
// Owned by the fuzz rig, beside the router it wraps; AddRef and Release
// answer 1. SendMsg may run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "container/answer_maker.h"
#include "container/router.h"
#include "container/uncounted.h"
#include "host/services.h"

namespace qvfuzz {

class CAnswerThenRefuseRouter final : public container::CUncounted<IRouter> {
public:
    // `waitForWorkers` returns once every worker has dealt with its queue.
    CAnswerThenRefuseRouter(container::CRouter& router, container::CMessageFactory& factory,
                            std::function<void()> waitForWorkers)
        : m_router(router), m_maker(factory), m_waitForWorkers(std::move(waitForWorkers)) {}

    int32_t SendMsg(IEsbMessage* message, IMessageService* sender) noexcept override;

    void SetAnswerThenRefuse(bool on) noexcept { m_answerThenRefuse.store(on); }

private:
    container::CRouter& m_router;
    container::CAnswerMaker m_maker;
    std::function<void()> m_waitForWorkers;
    std::atomic<bool> m_answerThenRefuse{false};
};

}  // namespace qvfuzz
