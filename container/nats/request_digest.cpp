#include "container/nats/request_digest.h"

#include <openssl/evp.h>

#include <memory>

#include "container/nats/secure_random.h"

namespace container {

namespace {

// Between subject and payload, so that no other split of the same bytes
// gives the same digest: a subject holds no NUL.
constexpr char kSeparator = '\0';

struct SContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

// One hashing context per thread, reused: making one costs more than the
// hash of a small request.
EVP_MD_CTX* ThreadContext() noexcept {
    thread_local std::unique_ptr<EVP_MD_CTX, SContextFree> t_context(EVP_MD_CTX_new());
    return t_context.get();
}

// Fetched once: naming the digest at every hash costs half as much again.
const EVP_MD* Sha256() noexcept {
    static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return sha256;
}

}  // namespace

std::optional<SRequestDigest> SRequestDigest::Of(std::string_view replySubject, std::string_view payload) noexcept {
    EVP_MD_CTX* context = ThreadContext();
    SRequestDigest digest;
    unsigned int length = 0;
    if (context == nullptr || Sha256() == nullptr || EVP_DigestInit_ex2(context, Sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context, replySubject.data(), replySubject.size()) != 1 ||
        EVP_DigestUpdate(context, &kSeparator, 1) != 1 ||
        EVP_DigestUpdate(context, payload.data(), payload.size()) != 1 ||
        EVP_DigestFinal_ex(context, digest.bytes.data(), &length) != 1 || length != kSize) {
        return std::nullopt;
    }
    return digest;
}

std::optional<SRequestDigest> SRequestDigest::FromHex(std::string_view text) noexcept {
    SRequestDigest digest;
    if (!DecodeHex(text, digest.bytes.data(), kSize)) {
        return std::nullopt;
    }
    return digest;
}

SRequestDigest::SHexText SRequestDigest::HexText() const noexcept {
    SHexText text{};
    WriteHex(bytes.data(), kSize, text.data());
    return text;  // the last character stays the terminator
}

std::string SRequestDigest::Hex() const {
    return HexText().data();
}

}  // namespace container
