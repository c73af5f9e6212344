// CAnswerMaker: builds the router's answers with the container's factory.
// An answer to a business request carries the request's routing item back
// (send ID, server key, channel name and anything else stamped there), so
// the channel finds the sender it belongs to; the registration answer
// carries the two marks the channel looks for.
//
// Every answer made belongs to the caller; a request is only read, never
// changed or released. The factory must outlive the maker. Any thread may
// call it, each with the messages it holds.
#pragma once

#include <cstdint>

#include "container/message_factory.h"
#include "host/message.h"

namespace container {

class CAnswerMaker {
public:
    explicit CAnswerMaker(CMessageFactory& factory) noexcept : m_factory(factory) {}

    // True for a container message on which Prepare was called with the
    // registration kind and variant; false for null and foreign messages.
    static bool IsRegistrationRequest(IEsbMessage* request) noexcept;

    // Each answers a new message owned by the caller, or null when the
    // factory made none.
    IEsbMessage* RegistrationAnswer() noexcept;
    // A copy of the request's routing item; only the send ID of a request
    // the container did not make.
    IEsbMessage* AnswerTo(IEsbMessage* request) noexcept;
    // A routing item holding this send ID and nothing else.
    IEsbMessage* AnswerWithSendId(int32_t sendId) noexcept;

private:
    CMessageFactory& m_factory;
};

}  // namespace container
