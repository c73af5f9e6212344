#include "fuzz/answer_then_refuse_router.h"

namespace qvfuzz {

int32_t CAnswerThenRefuseRouter::SendMsg(IEsbMessage* message, IMessageService* sender) noexcept {
    if (!m_answerThenRefuse.load() || message == nullptr || sender == nullptr ||
        container::CAnswerMaker::IsRegistrationRequest(message)) {
        return m_router.SendMsg(message, sender);
    }
    if (IEsbMessage* answer = m_maker.AnswerTo(message)) {
        if (sender->PushMsg(answer, 0) != 0) {
            answer->Release();  // refused by the channel: still ours
        } else {
            m_waitForWorkers();
        }
    }
    return container::CRouter::kRefused;  // the sender keeps its request
}

}  // namespace qvfuzz
