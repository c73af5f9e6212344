// CNatsErrorReply: the reply a responder sends for a request it cannot
// answer, and how a router tells one from an answer. It carries no payload:
// a NATS header names the error (Qv-Error, a WireErrorName token such as
// "malformed") and another the layout version the responder reads
// (Qv-Layout), so a requester written in any language sees at once why no
// answer will come, instead of waiting for its time-out.
// docs/wire-format.md describes it beside the wire form.
//
// Stateless; any thread may call it.
#pragma once

#include <nats/nats.h>

#include "container/nats/wire_form.h"

namespace container {

class CMessageAuthenticator;

class CNatsErrorReply {
public:
    static constexpr char kErrorHeader[] = "Qv-Error";
    static constexpr char kLayoutHeader[] = "Qv-Layout";

    // Publishes the error reply to `subject`, signed when an authenticator
    // is given; the client's status.
    static natsStatus Publish(natsConnection* connection, const char* subject, WireError error,
                              const CMessageAuthenticator* authenticator = nullptr) noexcept;
    // The error token a reply names, valid while the reply lives, or null
    // when the reply is no error reply.
    static const char* ErrorOf(natsMsg* reply) noexcept;
};

}  // namespace container
