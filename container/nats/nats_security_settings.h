// How a NATS connection proves who it is and checks whom it talks to: the
// credentials (at most one form) and the TLS settings. Plain values, with no
// dependency on the client library, so the tools can fill them while they
// read their command line.
//
// The password and the token are secrets held in memory only: nothing prints,
// logs or reports them. The seed and .creds files hold secrets too and are
// read by the connection, never shown.
#pragma once

#include <string>

namespace container {

struct SNatsCredentials {
    std::string user;      // with `password`
    std::string password;  // secret
    std::string token;     // secret
    // A file holding a user NKey seed ("SU…"); the public key is derived
    // from it.
    std::string nkeySeedFile;
    // A .creds file: a user JWT and its NKey seed.
    std::string credsFile;
};

struct SNatsTls {
    // TLS even when no URL says tls:// (a tls:// URL requires it too).
    bool required = false;
    std::string caFile;    // PEM CAs trusted for the server's certificate
    std::string certFile;  // the client's certificate chain (PEM), with keyFile
    std::string keyFile;   // its private key (PEM); secret
    // The name the server's certificate must show; "" checks the host of
    // each URL.
    std::string expectedHostname;
    // Accepts any server certificate: for tests only.
    bool skipVerification = false;
};

struct SNatsSecurity {
    SNatsCredentials credentials;
    SNatsTls tls;
};

}  // namespace container
