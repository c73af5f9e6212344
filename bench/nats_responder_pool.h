// CNatsResponderPool: the in-process responders one NATS contender's
// repetition talks to, sharing the request subject in a queue group, with a
// factory of their own. Every contender of a case gets a pool of the same
// shape, so the responders' work weighs on the channel and the plain client
// alike.
//
// Made and destroyed on the measuring thread; the responders answer on the
// client's threads meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/nats_site.h"
#include "container/message_factory.h"
#include "container/nats/nats_responder.h"

namespace bench {

class CNatsResponderPool {
public:
    // Subscribed at the server once it returns; throws std::runtime_error
    // when a responder cannot start. `sendAsap` as for the requesters;
    // `keyFile` non-empty: requests are checked and answers signed with it.
    CNatsResponderPool(CNatsSite& site, int32_t responders, bool sendAsap, const std::string& keyFile = "");

    // The request subject the responders serve.
    static constexpr const char* kSubject = "qv.requests";

private:
    container::CMessageFactory m_factory;  // before the responders, which use it
    std::vector<std::unique_ptr<container::CNatsResponder>> m_responders;
};

}  // namespace bench
