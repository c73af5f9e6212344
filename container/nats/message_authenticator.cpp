/*
 * Computes and compares HMAC-SHA256 codes with OpenSSL and carries them in a NATS message header.
 * The constructor prepares one keyed context per key, and Compute copies such a context for each
 * code, which leaves the shared ones unchanged. Sign and the text form of Check build on Compute;
 * Attach, Publish and the message form of Check take subject, reply and payload from a message and
 * pass them down. Both sides must pick the same subject, which BoundSubject settles from the
 * direction.
 */
#include "container/nats/message_authenticator.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>

namespace container {

namespace {

// NUL-terminated so that neither label is a prefix of the other's input.
constexpr std::string_view kRequestLabel{"qv request", sizeof "qv request"};
constexpr std::string_view kAnswerLabel{"qv answer", sizeof "qv answer"};
constexpr size_t kLengthBytes = 4;
constexpr char kNoSeparator = '\0';

std::string_view LabelOf(CMessageAuthenticator::Direction direction) noexcept {
    return direction == CMessageAuthenticator::Direction::kRequest ? kRequestLabel : kAnswerLabel;
}

bool Update(EVP_MAC_CTX* context, std::string_view bytes) noexcept {
    return EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

// The subject the code covers: where the answer goes.
const char* BoundSubject(CMessageAuthenticator::Direction direction, const char* subject, const char* reply) noexcept {
    // A request sent to "svc" with reply "inbox.1" is bound to "inbox.1", and so is the answer
    // published on "inbox.1". Null becomes "" because a string_view cannot be built from a null
    // pointer.
    const char* bound = direction == CMessageAuthenticator::Direction::kRequest ? reply : subject;
    return bound == nullptr ? "" : bound;
}

}  // namespace

// All or nothing: m_keyCount is set once every key has its context, so a failure at the second key
// leaves Ok() false though the first context exists. The destructor frees that one too.
CMessageAuthenticator::CMessageAuthenticator(std::vector<std::vector<unsigned char>> keys) noexcept {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    // A writable array, since the parameter's constructor takes a non-const char pointer; size 0
    // has it measure the string itself.
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    bool keyed = hmac != nullptr && !keys.empty() && keys.size() <= kMaxKeys;
    // Stops at the first key that fails. The bound on keys.size() above keeps i inside m_keyed.
    for (size_t i = 0; keyed && i < keys.size(); ++i) {
        m_keyed[i] = EVP_MAC_CTX_new(hmac);
        keyed = m_keyed[i] != nullptr && !keys[i].empty() &&
                EVP_MAC_init(m_keyed[i], keys[i].data(), keys[i].size(), params) == 1;
    }
    // Runs on every path, also when the keys were refused or OpenSSL failed.
    for (std::vector<unsigned char>& key : keys) {
        OPENSSL_cleanse(key.data(), key.size());
    }
    EVP_MAC_free(hmac);  // the contexts hold their own reference
    if (keyed) {
        m_keyCount = keys.size();
    }
}

CMessageAuthenticator::~CMessageAuthenticator() {
    // Slots that were not filled are null, which EVP_MAC_CTX_free ignores.
    for (EVP_MAC_CTX* context : m_keyed) {
        EVP_MAC_CTX_free(context);  // wipes the key it holds
    }
}

bool CMessageAuthenticator::Compute(const evp_mac_ctx_st* keyed, Direction direction, std::string_view subject,
                                    std::string_view payload, std::array<unsigned char, kMacBytes>& mac) noexcept {
    // Works on a copy, because update and final change a context; the keyed original can then
    // serve several threads at once.
    EVP_MAC_CTX* context = EVP_MAC_CTX_dup(keyed);
    if (context == nullptr) {
        return false;
    }
    // The length marks where the subject ends. Without it, subject "ab" with payload "c" and
    // subject "a" with payload "bc" would give the same code. A length of 300 is written as 00 00
    // 01 2c.
    const auto length = static_cast<uint32_t>(subject.size());
    const unsigned char lengthBytes[kLengthBytes] = {
        static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    size_t written = 0;
    // The order of these updates is the format both sides agree on. The chain stops at the first
    // failure, and `mac` means nothing when the answer is false.
    const bool done = Update(context, LabelOf(direction)) &&
                      EVP_MAC_update(context, lengthBytes, sizeof lengthBytes) == 1 && Update(context, subject) &&
                      Update(context, payload) && EVP_MAC_final(context, mac.data(), &written, mac.size()) == 1 &&
                      written == mac.size();
    EVP_MAC_CTX_free(context);
    return done;
}

bool CMessageAuthenticator::Sign(Direction direction, std::string_view subject, std::string_view payload,
                                 MacText& mac) const noexcept {
    std::array<unsigned char, kMacBytes> bytes{};
    size_t written = 0;
    // Ok() comes first, as m_keyed[0] may be null without it. 32 bytes become 64 digits and a NUL,
    // which fill MacText exactly.
    return Ok() && Compute(m_keyed[0], direction, subject, payload, bytes) &&
           OPENSSL_buf2hexstr_ex(mac.data(), mac.size(), &written, bytes.data(), bytes.size(), kNoSeparator) == 1;
}

CMessageAuthenticator::Verdict CMessageAuthenticator::Check(Direction direction, std::string_view subject,
                                                            std::string_view payload, const char* mac) const noexcept {
    if (mac == nullptr) {
        return Verdict::kMissing;
    }
    std::array<unsigned char, kMacBytes> given{};
    size_t length = 0;
    if (OPENSSL_hexstr2buf_ex(given.data(), given.size(), &length, mac, kNoSeparator) != 1) {
        // Not hexadecimal, or too long: leave no error behind for the
        // client's own use of OpenSSL on this thread.
        ERR_clear_error();
        return Verdict::kWrong;
    }
    // A shorter code decodes without an error: 62 digits give 31 bytes and leave the last byte of
    // `given` zero, so the length is checked before any comparison.
    if (length != given.size()) {
        return Verdict::kWrong;
    }
    // A failed Compute counts as no match, and without keys the loop does not run, so either ends
    // in kWrong. CRYPTO_memcmp takes the same time wherever the bytes differ, which tells a sender
    // nothing about how close a guess came.
    for (size_t i = 0; i < m_keyCount; ++i) {
        std::array<unsigned char, kMacBytes> expected{};
        if (Compute(m_keyed[i], direction, subject, payload, expected) &&
            CRYPTO_memcmp(expected.data(), given.data(), given.size()) == 0) {
            return Verdict::kAuthentic;
        }
    }
    return Verdict::kWrong;
}

natsStatus CMessageAuthenticator::Publish(natsConnection* connection, Direction direction, const char* subject,
                                          const char* reply, std::string_view payload) const noexcept {
    natsMsg* message = nullptr;
    natsStatus status = natsMsg_Create(&message, subject, reply, payload.data(), static_cast<int>(payload.size()));
    if (status == NATS_OK) {
        // Signing comes before publishing and its failure skips the publish, so no message leaves
        // here without its code.
        status = Attach(message, direction);
    }
    if (status == NATS_OK) {
        status = natsConnection_PublishMsg(connection, message);
    }
    // Publishing does not take the message over, so it is freed here on every path; it is still
    // null when creating it failed.
    natsMsg_Destroy(message);
    return status;
}

// The subject, reply and payload must be final by now: changing the payload, or the subject the
// code is bound to, would make the receiver's Check fail.
natsStatus CMessageAuthenticator::Attach(natsMsg* message, Direction direction) const noexcept {
    const char* data = natsMsg_GetData(message);
    const std::string_view payload = data == nullptr
                                         ? std::string_view()
                                         : std::string_view(data, static_cast<size_t>(natsMsg_GetDataLength(message)));
    MacText mac{};
    if (!Sign(direction, BoundSubject(direction, natsMsg_GetSubject(message), natsMsg_GetReply(message)), payload,
              mac)) {
        return NATS_ERR;
    }
    return natsMsgHeader_Set(message, kHeader, mac.data());
}

CMessageAuthenticator::Verdict CMessageAuthenticator::Check(Direction direction, natsMsg* message) const noexcept {
    const char* mac = nullptr;
    // Any failure to get the header, not just its absence, is treated as no code and ends in
    // kMissing.
    if (natsMsgHeader_Get(message, kHeader, &mac) != NATS_OK) {
        mac = nullptr;
    }
    const char* data = natsMsg_GetData(message);
    const std::string_view payload = data == nullptr
                                         ? std::string_view()
                                         : std::string_view(data, static_cast<size_t>(natsMsg_GetDataLength(message)));
    return Check(direction, BoundSubject(direction, natsMsg_GetSubject(message), natsMsg_GetReply(message)), payload,
                 mac);
}

}  // namespace container
