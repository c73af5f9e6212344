// CMessageAuthenticator: signs and checks the message authentication code
// that requests and answers carry over NATS when a deployment key is set, so
// that a client the server lets publish anywhere still cannot make an answer
// a plug-in accepts, nor a request a responder serves.
//
// The code is HMAC-SHA256 over
//   direction label, a NUL, the subject's length (4 bytes, big-endian),
//   the subject, the payload
// where the label is "qv request" or "qv answer" and the subject is the one
// the answer goes to: a request's reply subject, an answer's own subject. The
// label keeps the two apart, so a request's bytes echoed back as its answer,
// or an answer sent in as a request, never pass. The code travels as 64
// hexadecimal digits in the header kHeader.
//
// It holds one or two keys: the first signs, either is accepted, so a key is
// rotated by adding the new one second, then first, then removing the old
// one. It keeps the keys only inside OpenSSL's contexts, freed with it.
//
// Immutable once made: any thread may sign and check at once.
#pragma once

#include <nats/nats.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

struct evp_mac_ctx_st;

namespace container {

class CMessageAuthenticator {
public:
    enum class Direction { kRequest, kAnswer };
    enum class Verdict { kAuthentic, kMissing, kWrong };

    static constexpr const char* kHeader = "Qv-Mac";
    static constexpr size_t kMacBytes = 32;
    static constexpr size_t kMaxKeys = 2;
    // The header's value: hexadecimal digits and a terminating NUL.
    using MacText = std::array<char, 2 * kMacBytes + 1>;

    // One or two non-empty keys, the signing key first; they are moved in and
    // wiped once taken. Ok() is false when there are none, more than
    // kMaxKeys, or OpenSSL could not take them.
    explicit CMessageAuthenticator(std::vector<std::vector<unsigned char>> keys) noexcept;
    ~CMessageAuthenticator();
    CMessageAuthenticator(const CMessageAuthenticator&) = delete;
    CMessageAuthenticator& operator=(const CMessageAuthenticator&) = delete;

    bool Ok() const noexcept { return m_keyCount > 0; }
    size_t KeyCount() const noexcept { return m_keyCount; }

    // The header value for a message; false only when OpenSSL fails.
    bool Sign(Direction direction, std::string_view subject, std::string_view payload, MacText& mac) const noexcept;
    // Whether `mac` (the header's value, null when absent) is right under
    // either key.
    Verdict Check(Direction direction, std::string_view subject, std::string_view payload,
                  const char* mac) const noexcept;

    // Publishes the payload on `subject`, with `reply` unless null, and its
    // code in the header; the status of the client's calls.
    natsStatus Publish(natsConnection* connection, Direction direction, const char* subject, const char* reply,
                       std::string_view payload) const noexcept;
    // Signs a message about to go out, by its subject, reply and payload,
    // into its header; the status of the client's calls.
    natsStatus Attach(natsMsg* message, Direction direction) const noexcept;
    // Check for a received message (the caller keeps it).
    Verdict Check(Direction direction, natsMsg* message) const noexcept;

private:
    static bool Compute(const evp_mac_ctx_st* keyed, Direction direction, std::string_view subject,
                        std::string_view payload, std::array<unsigned char, kMacBytes>& mac) noexcept;

    // A context keyed with each key, copied for every code so the key's
    // set-up is done once.
    std::array<evp_mac_ctx_st*, kMaxKeys> m_keyed{};
    size_t m_keyCount = 0;
};

}  // namespace container
