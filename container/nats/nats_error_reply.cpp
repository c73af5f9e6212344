/*
 * Builds a message without payload whose headers carry the error token and the layout version,
 * signs it when asked and publishes it. ErrorOf recognises such a reply by its error header alone.
 */
#include "container/nats/nats_error_reply.h"

#include <string>

#include "container/nats/message_authenticator.h"

namespace container {

natsStatus CNatsErrorReply::Publish(natsConnection* connection, const char* subject, WireError error,
                                    const CMessageAuthenticator* authenticator) noexcept {
    natsMsg* reply = nullptr;
    natsStatus status = natsMsg_Create(&reply, subject, nullptr, nullptr, 0);
    if (status == NATS_OK) {
        status = natsMsgHeader_Set(reply, kErrorHeader, WireErrorName(error));
    }
    if (status == NATS_OK) {
        status = natsMsgHeader_Set(reply, kLayoutHeader, std::to_string(CWireForm::kLayoutVersion).c_str());
    }
    // Signing comes last, once both headers are set, so Attach is handed the complete message.
    if (status == NATS_OK && authenticator != nullptr) {
        status = authenticator->Attach(reply, CMessageAuthenticator::Direction::kAnswer);
    }
    if (status == NATS_OK) {
        status = natsConnection_PublishMsg(connection, reply);
    }
    // Reached on every path: publishing does not take the message over, and after a failed create
    // the pointer is still null, which the client accepts.
    natsMsg_Destroy(reply);
    return status;
}

const char* CNatsErrorReply::ErrorOf(natsMsg* reply) noexcept {
    const char* error = nullptr;
    return natsMsgHeader_Get(reply, kErrorHeader, &error) == NATS_OK ? error : nullptr;
}

}  // namespace container
