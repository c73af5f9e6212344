// The deployment key file that nodes and responders share when their NATS
// messages carry a message authentication code (message_authenticator.h).
//
// Text, one key per line as hexadecimal digits (`openssl rand -hex 32`),
// kMinKeyBytes to kMaxKeyBytes bytes; blank lines and lines starting with
// '#' are skipped. The first key signs; a second one, if present, is
// accepted as well, for rotation. The file must be a regular file that
// neither its group nor others may read or write (mode 0600 or 0400): one
// that they may is refused, since a key other local users can read
// authenticates nothing.
//
// Nothing read from the file ever reaches an error text, a log or a copy
// left behind: buffers are wiped once the keys are taken. Any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "container/nats/message_authenticator.h"

namespace container {

inline constexpr size_t kMinKeyBytes = 32;
inline constexpr size_t kMaxKeyBytes = 64;

// The authenticator keyed from the file at `path`; null, with the reason in
// `error` (which names the path and the line, never its content).
std::unique_ptr<const CMessageAuthenticator> LoadDeploymentKeyFile(const std::string& path, std::string& error);

}  // namespace container
