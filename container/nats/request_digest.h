// SRequestDigest: what binds an answer to the one request it answers. A
// responder puts the SHA-256 of the request's reply subject and payload, in
// hexadecimal, into the answer's kRequestDigestHeader; the router keeps the
// digest of each request it sent and accepts an answer only when it carries
// that digest. So the request's own bytes echoed back (no header), an answer
// made for another request published to this reply subject (another
// digest), and an answer to an altered copy of the request reflected
// through a responder (another digest again) are all told apart from the
// real answer without any key.
//
// A plain value; the functions are stateless and any thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace container {

inline constexpr char kRequestDigestHeader[] = "Qv-Request-Digest";

struct SRequestDigest {
    static constexpr size_t kSize = 32;
    std::array<uint8_t, kSize> bytes{};

    // The digest of a request published with this reply subject and
    // payload; empty when the hash could not be computed.
    static std::optional<SRequestDigest> Of(std::string_view replySubject, std::string_view payload) noexcept;
    // The digest a header value spells (kSize * 2 hexadecimal digits, either
    // case), or empty for anything else.
    static std::optional<SRequestDigest> FromHex(std::string_view text) noexcept;
    // The hexadecimal form, NUL-terminated, without a heap allocation.
    using SHexText = std::array<char, 2 * kSize + 1>;
    SHexText HexText() const noexcept;
    std::string Hex() const;

    bool operator==(const SRequestDigest&) const = default;
};

}  // namespace container
