// The repository's least-privilege server configuration
// (tools/nats/least-privilege.conf) made ready for a test: bcrypt hashes of
// fresh random passwords in place of its placeholders, and two users of the tests' own,
// "sniffer" (may subscribe ">" and publish requests) and "nobody" (no rights).
#pragma once

#include <string>

namespace qvtest {

std::string RandomPassword();

struct SPasswords {
    std::string nodeA = RandomPassword();
    std::string nodeB = RandomPassword();
    std::string responder = RandomPassword();
    std::string sniffer = RandomPassword();
    std::string nobody = RandomPassword();
};

// The configuration text with these passwords.
std::string LeastPrivilegeConfig(const SPasswords& passwords);

// "nats://user:password@127.0.0.1:port" for the server's client URL.
std::string UrlAs(const std::string& url, const std::string& user, const std::string& password);

}  // namespace qvtest
