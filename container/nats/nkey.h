// NKeys in their text form, as the NATS server and client write them: base32
// (RFC 4648 alphabet, no padding) of a kind prefix, the 32 key bytes and a
// CRC-16/XMODEM, low byte first. A public key has one prefix byte (its
// first letter: O operator, A account, U user); a seed has two ("S" and the
// kind's letter) and holds the Ed25519 private key's 32-byte seed.
//
// The connection derives a user's public key from the seed it is given, so a
// seed file is all a user names; the tests make keys with the same encoding.
// Plain functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace container {

using NKeyBytes = std::array<uint8_t, 32>;

enum class NKeyKind : uint8_t {
    kOperator = 14 << 3,
    kAccount = 0,
    kUser = 20 << 3,
};

std::string EncodeNKeyPublic(NKeyKind kind, const NKeyBytes& publicKey);
std::string EncodeNKeySeed(NKeyKind kind, const NKeyBytes& seed);
// The kind and the 32 seed bytes of a seed's text; false when it is no
// well-formed seed (length, alphabet, prefix or checksum).
bool DecodeNKeySeed(std::string_view text, NKeyKind& kind, NKeyBytes& seed);
// The public key of a seed's text (Ed25519 through OpenSSL); false when the
// seed is malformed or of another kind than `kind`.
bool NKeyPublicOfSeed(std::string_view seedText, NKeyKind kind, std::string& publicKey);

}  // namespace container
