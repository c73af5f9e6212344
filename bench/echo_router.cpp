/*
 * Sends each request back to its sender as the answer, first marking a registration request in its
 * kind and state items.
 */
#include "bench/echo_router.h"

#include "container/answer_maker.h"
#include "container/routing_fields.h"
#include "host/channel_interfaces.h"

namespace bench {

namespace {
constexpr uint64_t kTag = 0;

void Mark(IEsbMessage* message, int32_t tag) noexcept {
    // A message without this item is left as it is.
    if (IEsbItem* item = message->GetItem(tag)) {
        item->SetInt(container::kRegistrationAnswerMark, 0);
    }
}
}  // namespace

int32_t CEchoRouter::SendMsg(IEsbMessage* message, IMessageService* sender) noexcept {
    if (message == nullptr || sender == nullptr) {
        return kRefused;
    }
    if (container::CAnswerMaker::IsRegistrationRequest(message)) {
        Mark(message, container::kAnswerKindItem);
        Mark(message, container::kAnswerStateItem);
    }
    // From PushMsg on the message is the channel's again; not touched here.
    if (sender->PushMsg(message, kTag) != qv::kPushTaken) {
        // A push that was not taken leaves the message owned here; SendMsg still reports it
        // accepted.
        message->Release();
    }
    return kAccepted;
}

}  // namespace bench
