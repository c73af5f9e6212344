/*
 * Makes the messages a router sends back and reads a status out of one. AnswerTo and StatusAnswer
 * both start from AnswerWithSendId, which gives a new message with a send ID in its routing item,
 * and then add their own part. A builder that gives up after making its message releases it first,
 * so a null result leaves the caller nothing to free.
 */
#include "container/answer_maker.h"

#include <algorithm>
#include <new>

#include "container/message.h"
#include "container/routing_fields.h"

namespace container {

namespace {

// Writes one mark; false when the message gives no item for the tag.
bool Mark(IEsbMessage* answer, int32_t tag) noexcept {
    IEsbItem* item = answer->GetItem(tag);
    // SetInt takes the value first and the position second, so the mark goes to position 0; a
    // result other than 0 counts as failure.
    return item != nullptr && item->SetInt(kRegistrationAnswerMark, 0) == 0;
}

}  // namespace

bool CAnswerMaker::IsRegistrationRequest(IEsbMessage* request) noexcept {
    const CMessage* message = CMessage::From(request);
    if (message == nullptr) {
        return false;
    }
    const auto& calls = message->PrepareCalls();
    // Kind and variant are compared as a pair, so both must come from the same Prepare call.
    return std::find(calls.begin(), calls.end(), std::pair{kRegistrationKind, kRegistrationVariant}) != calls.end();
}

IEsbMessage* CAnswerMaker::RegistrationAnswer() noexcept {
    IEsbMessage* answer = m_factory.NewMessage();
    if (answer != nullptr && !(Mark(answer, kAnswerKindItem) && Mark(answer, kAnswerStateItem))) {
        answer->Release();
        return nullptr;
    }
    return answer;
}

IEsbMessage* CAnswerMaker::AnswerTo(IEsbMessage* request) noexcept {
    const CMessage* own = CMessage::From(request);
    const CItem* routing = own != nullptr ? own->FindItem(kRoutingItem) : nullptr;
    // The item interface reads numbers only, so a foreign request gives
    // back its send ID alone.
    IEsbMessage* answer = AnswerWithSendId(routing != nullptr ? 0 : ReadSendId(request));
    // A container request without a routing item also ends here, with whatever ReadSendId gave.
    if (answer == nullptr || routing == nullptr) {
        return answer;
    }
    try {
        // The whole routing item goes back, so whatever else a sender put
        // into it returns with the answer too.
        CMessage::From(answer)->Item(kRoutingItem) = *routing;
        return answer;
    } catch (const std::bad_alloc&) {
        // The copy may allocate, and an exception leaving this noexcept method would end the
        // process.
        answer->Release();
        return nullptr;
    }
}

IEsbMessage* CAnswerMaker::AnswerWithSendId(int32_t sendId) noexcept {
    IEsbMessage* answer = m_factory.NewMessage();
    if (answer == nullptr) {
        return nullptr;
    }
    IEsbItem* routing = answer->GetItem(kRoutingItem);
    if (routing == nullptr) {
        answer->Release();
        return nullptr;
    }
    routing->SetInt(sendId, kRoutingSendId);
    return answer;
}

IEsbMessage* CAnswerMaker::StatusAnswer(int32_t sendId, int32_t status) noexcept {
    IEsbMessage* answer = AnswerWithSendId(sendId);
    if (answer == nullptr) {
        return nullptr;
    }
    IEsbItem* item = answer->GetItem(kRouterStatusItem);
    if (item == nullptr || item->SetInt(status, kRouterStatusValue) != 0) {
        answer->Release();
        return nullptr;
    }
    return answer;
}

int32_t CAnswerMaker::StatusOf(IEsbMessage* answer) noexcept {
    const CMessage* message = CMessage::From(answer);
    const CItem* item = message != nullptr ? message->FindItem(kRouterStatusItem) : nullptr;
    // An item without a number at this position also reads as kRouterStatusNone.
    return item != nullptr ? item->FindInt(kRouterStatusValue).value_or(kRouterStatusNone) : kRouterStatusNone;
}

}  // namespace container
