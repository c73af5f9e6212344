// Credentials and certificates a NATS test makes for itself at run time:
// NKeys (Ed25519 through OpenSSL, in the NKey text form), the account and
// user JWTs of a .creds file, and a test CA with a server and a client
// certificate (the openssl program). Nothing here is ever committed; the
// files go to the folder the test names, which it removes.
//
// Plain functions; one test thread.
#pragma once

#include <string>

#include "container/nats/nkey.h"

namespace qvtest {

struct TestNKey {
    std::string seed;  // "S…"
    std::string publicKey;
};

TestNKey MakeNKey(container::NKeyKind kind);

// A trusted operator, one account and one user: the server configuration
// lines that trust them, and the user's .creds file text.
struct TestCreds {
    std::string serverConfig;
    std::string credsText;
    std::string userSeed;
};
TestCreds MakeCreds();

// A CA and what it signed, as PEM files in `folder`: the server's
// certificate names localhost and 127.0.0.1, a second one localhost only,
// the client's is for client authentication.
struct TestPki {
    std::string caFile;
    std::string serverCert;
    std::string serverKey;
    std::string localhostCert;
    std::string localhostKey;
    std::string clientCert;
    std::string clientKey;
};
// False, with the openssl command that failed in `error`.
bool MakeTestPki(const std::string& folder, TestPki& pki, std::string& error);

// Writes `text` to `path` readable by the owner only; false when it cannot.
bool WriteSecretFile(const std::string& path, const std::string& text);

}  // namespace qvtest
