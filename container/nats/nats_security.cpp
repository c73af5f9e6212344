/*
 * Turns security settings into calls on the NATS client's options before a connection is made.
 * ApplyNatsSecurity sets credentials first and TLS second, and the first failure ends the work
 * with a reason in `error`. Files are tried at this point, so a bad path or seed shows up as a
 * setup error and not as a failed connect. The other two public functions serve failures: one
 * words a client status with the client's own detail, the other guesses at a missing client
 * certificate.
 */
#include "container/nats/nats_security.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "container/nats/nkey.h"
#include "container/url_credentials.h"

namespace container {

namespace {

constexpr const char* kTlsScheme = "tls://";
// Covers the line end an editor leaves after the seed, including the carriage return of a Windows
// file.
constexpr const char* kWhitespace = " \t\r\n";

bool IsTlsUrl(const std::string& url) {
    return HasUrlScheme(url, kTlsScheme);
}

bool AnyTlsUrl(const std::vector<std::string>& urls) {
    return std::ranges::any_of(urls, IsTlsUrl);
}

bool Readable(const std::string& path) {
    return std::ifstream(path).good();
}

// The one public key the seed file names, derived from its seed; the seed
// read stays in this function and is wiped.
bool PublicKeyOfSeedFile(const std::string& path, std::string& publicKey, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read the NKey seed file " + path;
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Trims both ends: for "\nSUAB\n" first is 1 and last is 4, so the view taken is substr(1, 4),
    // "SUAB".
    const size_t first = text.find_first_not_of(kWhitespace);
    const size_t last = text.find_last_not_of(kWhitespace);
    // The npos test has to come first: for an empty or blank file substr(npos) would throw.
    const bool derived =
        first != std::string::npos &&
        NKeyPublicOfSeed(std::string_view(text).substr(first, last - first + 1), NKeyKind::kUser, publicKey);
    // Comes after the derivation, which reads a view into this buffer, and before either return. A
    // plain memset could be removed by the compiler as a dead store; OPENSSL_cleanse is not.
    OPENSSL_cleanse(text.data(), text.size());
    if (!derived) {
        error = "the NKey seed file " + path + " holds no valid user seed";
    }
    return derived;
}

bool ApplyCredentials(natsOptions* options, const SNatsCredentials& credentials, std::string& error) {
    // User and password count as one form, so user plus token gives 2 and is refused. A password
    // alone gives 1 and is caught further down.
    const int forms = (credentials.user.empty() && credentials.password.empty() ? 0 : 1) +
                      (credentials.token.empty() ? 0 : 1) + (credentials.nkeySeedFile.empty() ? 0 : 1) +
                      (credentials.credsFile.empty() ? 0 : 1);
    if (forms > 1) {
        error = "more than one form of credentials: give one of user and password, token, NKey seed file, .creds file";
        return false;
    }
    natsStatus status = NATS_OK;
    if (!credentials.user.empty() || !credentials.password.empty()) {
        if (credentials.user.empty()) {
            error = "a password without a user name";
            return false;
        }
        status = natsOptions_SetUserInfo(options, credentials.user.c_str(),
                                         credentials.password.empty() ? nullptr : credentials.password.c_str());
    } else if (!credentials.token.empty()) {
        status = natsOptions_SetToken(options, credentials.token.c_str());
    } else if (!credentials.nkeySeedFile.empty()) {
        std::string publicKey;
        if (!PublicKeyOfSeedFile(credentials.nkeySeedFile, publicKey, error)) {
            return false;
        }
        // Hands over the path, not the seed; only the derived public key is passed as a value.
        status = natsOptions_SetNKeyFromSeed(options, publicKey.c_str(), credentials.nkeySeedFile.c_str());
    } else if (!credentials.credsFile.empty()) {
        // The client reads the file only when it connects.
        if (!Readable(credentials.credsFile)) {
            error = "cannot read the .creds file " + credentials.credsFile;
            return false;
        }
        // The null second argument means the one file holds both the JWT and the seed.
        status = natsOptions_SetUserCredentialsFromFiles(options, credentials.credsFile.c_str(), nullptr);
    }
    // With no credentials given the status is still NATS_OK, so an anonymous connection passes.
    if (status != NATS_OK) {
        error = "cannot set the credentials: " + NatsErrorText(status);
        return false;
    }
    return true;
}

bool ApplyTls(natsOptions* options, const SNatsTls& tls, bool tlsUrl, std::string& error) {
    // Unequal emptiness means exactly one of the two is set; both or neither passes.
    if (tls.certFile.empty() != tls.keyFile.empty()) {
        error = "a client certificate needs its key and a key its certificate";
        return false;
    }
    natsStatus status = NATS_OK;
    if (tls.required || tlsUrl) {
        status = natsOptions_SetSecure(options, true);
    }
    // Each step runs only while the status is good. The steps that load files return their own
    // error to name the file; the rest share the message at the end.
    if (status == NATS_OK && !tls.caFile.empty()) {
        status = natsOptions_LoadCATrustedCertificates(options, tls.caFile.c_str());
        if (status != NATS_OK) {
            error = "cannot load the CA file " + tls.caFile + ": " + NatsErrorText(status);
            return false;
        }
    }
    if (status == NATS_OK && !tls.certFile.empty()) {
        status = natsOptions_LoadCertificatesChain(options, tls.certFile.c_str(), tls.keyFile.c_str());
        if (status != NATS_OK) {
            error = "cannot load the client certificate " + tls.certFile + " with its key " + tls.keyFile + ": " +
                    NatsErrorText(status);
            return false;
        }
    }
    if (status == NATS_OK && !tls.expectedHostname.empty()) {
        status = natsOptions_SetExpectedHostname(options, tls.expectedHostname.c_str());
    }
    if (status == NATS_OK && tls.skipVerification) {
        status = natsOptions_SkipServerVerification(options, true);
    }
    if (status != NATS_OK) {
        error = "cannot set up TLS: " + NatsErrorText(status);
        return false;
    }
    return true;
}

}  // namespace

bool ApplyNatsSecurity(natsOptions* options, const SNatsSecurity& security, const std::vector<std::string>& urls,
                       std::string& error) {
    // A false result can leave some options already set, so the caller should not connect with
    // them.
    return ApplyCredentials(options, security.credentials, error) &&
           ApplyTls(options, security.tls, AnyTlsUrl(urls), error);
}

std::string NatsConnectHint(natsStatus status, const SNatsSecurity& security, const std::vector<std::string>& urls) {
    const bool tls = security.tls.required || AnyTlsUrl(urls) || !security.tls.caFile.empty();
    // Both statuses are ambiguous, so the hint says "may" and is given only when TLS is in play
    // and no client certificate was configured.
    if (tls && security.tls.certFile.empty() && (status == NATS_PROTOCOL_ERROR || status == NATS_CONNECTION_CLOSED)) {
        return "; the server may require a client certificate";
    }
    return "";
}

std::string NatsErrorText(natsStatus status) {
    std::string text = natsStatus_GetText(status);
    natsStatus lastStatus = NATS_OK;
    // The client keeps its last error per thread, so call this on the thread that failed, before
    // another client call replaces the detail.
    const char* last = nats_GetLastError(&lastStatus);
    if (last == nullptr || *last == '\0') {
        return text;
    }
    std::string detail = last;
    // The client opens its detail with "(file.c:123): ".
    if (detail.front() == '(') {
        // For "(file.c:123): timeout" the match is at 11, and erasing 14 characters leaves
        // "timeout". Without a match the detail stays whole.
        const size_t end = detail.find("): ");
        if (end != std::string::npos) {
            detail.erase(0, end + 3);
        }
    }
    // Avoids saying the same thing twice when the detail merely repeats the status text.
    if (detail != text) {
        text += " (" + MaskUrlCredentials(detail) + ")";
    }
    return text;
}

}  // namespace container
