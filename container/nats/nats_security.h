// Applies SNatsSecurity to the client's connection options: the one form of
// credentials given and the TLS settings, checked before any connection is
// tried. Also the text of a client failure, with the client's own detail and
// any URL in it masked. Plain functions; any thread.
#pragma once

#include <nats/nats.h>

#include <string>
#include <vector>

#include "container/nats/nats_security_settings.h"

namespace container {

// Sets the credentials and TLS of `security` on `options` for `urls` (any
// tls:// URL requires TLS); false, with the reason in `error`, when a file
// cannot be read or loaded or the settings contradict each other. No
// secret reaches `error`.
bool ApplyNatsSecurity(natsOptions* options, const SNatsSecurity& security, const std::vector<std::string>& urls,
                       std::string& error);

// What a failed connect may mean beyond the client's status, as "; …", or
// "": a TLS server that requires a client certificate closes a connection
// without one right after the handshake, which the client reports as a
// protocol error.
std::string NatsConnectHint(natsStatus status, const SNatsSecurity& security, const std::vector<std::string>& urls);

// "<status text> (<the client's last error on this thread>)", the detail
// without its source position and with URLs masked.
std::string NatsErrorText(natsStatus status);

}  // namespace container
