// CAnswerMaker: builds the router's answers with the container's factory.
// An answer to a business request carries the request's routing item back
// (send ID, server key, channel name and anything else stamped there), so
// the channel finds the sender it belongs to; the registration answer
// carries the two marks the channel looks for. A status answer stands in
// for an answer that cannot come (no responder listens, a responder could
// not read the request): the channel delivers it like any answer, so a
// synchronous sender learns at once what it would otherwise wait out its
// time-out for, and StatusOf tells it from a real one.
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
    // An answer with this send ID that carries `status` (a kRouterStatus…
    // value, routing_fields.h) instead of a responder's content.
    IEsbMessage* StatusAnswer(int32_t sendId, int32_t status) noexcept;
    // The status a container answer carries; kRouterStatusNone for one a
    // responder made, and for null and foreign messages.
    static int32_t StatusOf(IEsbMessage* answer) noexcept;

private:
    CMessageFactory& m_factory;
};

}  // namespace container
