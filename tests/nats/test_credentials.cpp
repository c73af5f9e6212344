/*
 * Makes throwaway NATS credentials in memory and a small certificate authority on disk. Trust runs
 * down a chain: the operator's key signs the account's JWT and the account's key signs the user's.
 * The server configuration carries the operator's public key and the account JWT, while the .creds
 * text carries the user JWT and the user's seed. The certificates come from a series of openssl
 * commands, each of which reads files that earlier steps wrote. Key and signing failures show up
 * as empty strings, certificate failures as false with an error text.
 */
#include "tests/nats/test_credentials.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace qvtest {

namespace {

using container::NKeyBytes;
using container::NKeyKind;

constexpr mode_t kOwnerOnly = 0600;
// An Ed25519 signature has this fixed length.
constexpr size_t kSignatureBytes = 64;
constexpr size_t kJtiBytes = 16;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Turns a seed's text form back into an OpenSSL private key, or null when the text does not
// decode. The kind is decoded as well but not used. The deleter travels with the pointer, so the
// caller frees nothing.
PKey KeyOfSeed(const std::string& seedText) {
    NKeyKind kind = NKeyKind::kUser;
    NKeyBytes seed{};
    if (!container::DecodeNKeySeed(seedText, kind, seed)) {
        return {nullptr, &EVP_PKEY_free};
    }
    return {EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free};
}

std::string Base64Url(const unsigned char* data, size_t length) {
    // Base64 writes four characters for each three bytes begun, and EVP_EncodeBlock adds a closing
    // NUL that its result does not count. A 64-byte signature needs 4 * 22 + 1 = 89 characters
    // here, is cut to 88, and ends as 86 once its two '=' are gone.
    std::string text(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(length));
    text.resize(static_cast<size_t>(written));
    // JWTs use the URL-safe alphabet without padding, so '=' is removed and '+' and '/' are
    // replaced below.
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& letter : text) {
        letter = letter == '+' ? '-' : letter == '/' ? '_' : letter;
    }
    return text;
}

std::string Base64Url(const std::string& text) {
    return Base64Url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// header.claims.signature, signed with the issuer's seed.
std::string SignJwt(const std::string& claims, const TestNKey& issuer) {
    // The signature covers these exact encoded bytes, dot included, so the same string has to be
    // both signed and returned.
    const std::string signedPart =
        Base64Url(std::string(R"({"typ":"JWT","alg":"ed25519-nkey"})")) + "." + Base64Url(claims);
    PKey key = KeyOfSeed(issuer.seed);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[kSignatureBytes] = {};
    // Holds the buffer's size going in and the signature's length coming out.
    size_t length = sizeof signature;
    // Ed25519 does its own hashing, so no digest is named and the whole text is signed in one call
    // instead of through updates.
    if (key == nullptr || context == nullptr ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(signedPart.data()),
                       signedPart.size()) != 1) {
        return "";
    }
    return signedPart + "." + Base64Url(signature, length);
}

// Makes a random JWT id of 16 characters from the base32 alphabet. As 256 is a multiple of 32, the
// remainder favours no letter; byte 33, for example, gives 'B'.
std::string Jti() {
    unsigned char bytes[kJtiBytes] = {};
    RAND_bytes(bytes, sizeof bytes);
    std::string text;
    for (const unsigned char byte : bytes) {
        text += "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[byte % 32];
    }
    return text;
}

// The claims every JWT opens with.
std::string ClaimsHead(const TestNKey& issuer, const TestNKey& subject, const char* name) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The text stops after a comma with the object still open, so the caller must add at least one
    // more member and the closing brace. Nothing is escaped: the name must hold no quotes or
    // backslashes.
    return R"({"jti":")" + Jti() + R"(","iat":)" + std::to_string(now) + R"(,"iss":")" + issuer.publicKey +
           R"(","name":")" + name + R"(","sub":")" + subject.publicKey + R"(",)";
}

// Runs the command through the shell and takes any status but zero as failure. The command's
// output is discarded, so the error names the command but not its reason.
bool Run(const std::string& command, std::string& error) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        error = "failed: " + command;
        return false;
    }
    return true;
}

// A new P-256 key and a certificate signing request for `subject`.
std::string NewRequest(const std::string& key, const std::string& request, const std::string& subject) {
    // The -nodes option leaves the key unencrypted, so openssl does not stop to ask for a
    // passphrase. Single quotes let the paths hold spaces, but a path must not contain a single
    // quote itself.
    return "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + key + "' -out '" +
           request + "' -subj '" + subject + "'";
}

std::string SignRequest(const TestPki& pki, const std::string& caKey, const std::string& request,
                        const std::string& certificate, const std::string& extensions) {
    // The CA certificate and key must exist by now. The extensions come from a file given at
    // signing, and -CAcreateserial makes the CA's serial number file when there is none yet.
    return "openssl x509 -req -days 1 -in '" + request + "' -CA '" + pki.caFile + "' -CAkey '" + caKey +
           "' -CAcreateserial -out '" + certificate + "' -extfile '" + extensions + "'";
}

}  // namespace

// Draws a random seed, derives the Ed25519 public key from it, and encodes both with the same
// kind. Both strings are empty when OpenSSL fails.
TestNKey MakeNKey(NKeyKind kind) {
    NKeyBytes seed{};
    NKeyBytes publicKey{};
    RAND_bytes(seed.data(), static_cast<int>(seed.size()));
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
    size_t length = publicKey.size();
    if (key == nullptr || EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1) {
        return {};
    }
    return {container::EncodeNKeySeed(kind, seed), container::EncodeNKeyPublic(kind, publicKey)};
}

TestCreds MakeCreds() {
    const TestNKey op = MakeNKey(NKeyKind::kOperator);
    const TestNKey account = MakeNKey(NKeyKind::kAccount);
    const TestNKey user = MakeNKey(NKeyKind::kUser);
    // The key named as issuer in the claims must also be the one that signs, so `op` is passed
    // twice. Limits of -1 mean unlimited, and the doubled brace at the end closes the nats object
    // and then the one ClaimsHead opened.
    const std::string accountJwt =
        SignJwt(ClaimsHead(op, account, "qvtest") +
                    R"("nats":{"limits":{"subs":-1,"data":-1,"payload":-1,"imports":-1,"exports":-1,)"
                    R"("wildcards":true,"conn":-1,"leaf":-1},"default_permissions":{"pub":{},"sub":{}},)"
                    R"("type":"account","version":2}})",
                op);
    const std::string userJwt =
        SignJwt(ClaimsHead(account, user, "qvuser") + R"("nats":{"pub":{},"sub":{},"subs":-1,"data":-1,"payload":-1,)"
                                                      R"("type":"user","version":2}})",
                account);
    TestCreds creds;
    // The MEMORY resolver looks accounts up among the preloaded JWTs, so the server needs no
    // separate account service.
    creds.serverConfig = "trusted_keys: [\"" + op.publicKey + "\"]\nresolver: MEMORY\nresolver_preload: {\n  " +
                         account.publicKey + ": \"" + accountJwt + "\"\n}\n";
    // The closing markers have six dashes in front and the opening ones five, which is how .creds
    // files are written.
    creds.credsText = "-----BEGIN NATS USER JWT-----\n" + userJwt +
                      "\n------END NATS USER JWT------\n\n-----BEGIN USER NKEY SEED-----\n" + user.seed +
                      "\n------END USER NKEY SEED------\n";
    creds.userSeed = user.seed;
    return creds;
}

bool MakeTestPki(const std::string& folder, TestPki& pki, std::string& error) {
    pki.caFile = folder + "/ca.pem";
    pki.serverCert = folder + "/server.pem";
    pki.serverKey = folder + "/server.key";
    pki.localhostCert = folder + "/localhost.pem";
    pki.localhostKey = folder + "/localhost.key";
    pki.clientCert = folder + "/client.pem";
    pki.clientKey = folder + "/client.key";
    const std::string caKey = folder + "/ca.key";
    const std::string serverExtensions = folder + "/server.ext";
    const std::string localhostExtensions = folder + "/localhost.ext";
    const std::string clientExtensions = folder + "/client.ext";
    // Each stream is a temporary that is flushed and closed at the end of its statement, so the
    // extension files are complete before openssl reads them.
    std::ofstream(serverExtensions) << "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    // Leaves out the IP address, so a client that checks the host name accepts this certificate
    // for localhost but not for 127.0.0.1.
    std::ofstream(localhostExtensions) << "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n";
    std::ofstream(clientExtensions) << "extendedKeyUsage=clientAuth\n";
    // The chain stops at the first failure, leaving that command in `error`. The order matters:
    // the CA comes first, and each request is made before it is signed. The CA key, requests and
    // extension files stay in the folder too.
    return Run("openssl req -x509 -days 1 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + caKey +
                   "' -out '" + pki.caFile + "' -subj /CN=qv-test-ca",
               error) &&
           Run(NewRequest(pki.serverKey, folder + "/server.csr", "/CN=localhost"), error) &&
           Run(SignRequest(pki, caKey, folder + "/server.csr", pki.serverCert, serverExtensions), error) &&
           Run(NewRequest(pki.localhostKey, folder + "/localhost.csr", "/CN=localhost"), error) &&
           Run(SignRequest(pki, caKey, folder + "/localhost.csr", pki.localhostCert, localhostExtensions), error) &&
           Run(NewRequest(pki.clientKey, folder + "/client.csr", "/CN=qv-test-client"), error) &&
           Run(SignRequest(pki, caKey, folder + "/client.csr", pki.clientCert, clientExtensions), error);
}

bool WriteSecretFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closed before the state is checked, so a write that fails at the final flush counts as well.
    // A file that could not be opened also ends up here as false.
    file.close();
    return file.good() && chmod(path.c_str(), kOwnerOnly) == 0;
}

}  // namespace qvtest
