/*
 * Builds NKey text from raw key bytes and reads seeds back. The two encoders differ only in the
 * prefix bytes they hand to Encode, which adds the key and checksum and turns the result into
 * base32. DecodeNKeySeed undoes these steps, checking length and prefix before it reads any field.
 * NKeyPublicOfSeed joins both directions: it decodes a seed, has OpenSSL derive the Ed25519 public
 * key, and encodes that under the same kind.
 */
#include "container/nats/nkey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace container {

namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int kBase32Bits = 5;
constexpr int kByteBits = 8;
// 18 is the index of "S" in the alphabet. The shift puts it in the top five bits, which become the
// first letter; the low three bits are free for the start of the kind.
constexpr uint8_t kSeedPrefix = 18 << 3;  // "S"
constexpr uint16_t kCrcPolynomial = 0x1021;
constexpr uint16_t kCrcTopBit = 0x8000;
constexpr uint8_t kLowByte = 0xff;

// Most significant bit first, starting from 0 and with no final XOR, so no bytes give 0. The
// single byte 0x01 becomes 0x0100, reaches 0x8000 after seven shifts, and the eighth yields
// 0x1021.
uint16_t Crc16(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0;
    for (const uint8_t byte : bytes) {
        crc ^= static_cast<uint16_t>(byte << kByteBits);
        for (int bit = 0; bit < kByteBits; ++bit) {
            crc = (crc & kCrcTopBit) != 0 ? static_cast<uint16_t>((crc << 1) ^ kCrcPolynomial)
                                          : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::string Base32(const std::vector<uint8_t>& bytes) {
    std::string text;
    uint32_t buffer = 0;
    int bits = 0;
    for (const uint8_t byte : bytes) {
        // Old bits are never masked off: they shift out of the top, and only the low `bits` bits,
        // at most 12 here, are read.
        buffer = (buffer << kByteBits) | byte;
        bits += kByteBits;
        while (bits >= kBase32Bits) {
            bits -= kBase32Bits;
            text += kBase32Alphabet[(buffer >> bits) & ((1U << kBase32Bits) - 1)];
        }
    }
    // A last group of fewer than five bits is filled with zeros on the right. A public key's 35
    // bytes make exactly 56 letters; a seed's 36 bytes make 57 letters and three bits over, so 58.
    if (bits > 0) {
        text += kBase32Alphabet[(buffer << (kBase32Bits - bits)) & ((1U << kBase32Bits) - 1)];
    }
    return text;
}

// Appends to `bytes`, and on a bad letter leaves what it decoded so far, so the caller has to wipe
// the buffer on failure too. Lower-case letters are not in the alphabet and fail.
bool FromBase32(std::string_view text, std::vector<uint8_t>& bytes) {
    uint32_t buffer = 0;
    int bits = 0;
    for (const char letter : text) {
        const size_t value = kBase32Alphabet.find(letter);
        if (value == std::string_view::npos) {
            return false;
        }
        buffer = (buffer << kBase32Bits) | static_cast<uint32_t>(value);
        bits += kBase32Bits;
        if (bits >= kByteBits) {
            bits -= kByteBits;
            bytes.push_back(static_cast<uint8_t>((buffer >> bits) & kLowByte));
        }
    }
    return true;
}

// The prefix bytes, the key and the checksum, in base32.
std::string Encode(std::vector<uint8_t> bytes, const NKeyBytes& key) {
    bytes.insert(bytes.end(), key.begin(), key.end());
    const uint16_t crc = Crc16(bytes);
    bytes.push_back(static_cast<uint8_t>(crc & kLowByte));
    bytes.push_back(static_cast<uint8_t>(crc >> kByteBits));
    return Base32(bytes);
}

}  // namespace

std::string EncodeNKeyPublic(NKeyKind kind, const NKeyBytes& publicKey) {
    return Encode({static_cast<uint8_t>(kind)}, publicKey);
}

std::string EncodeNKeySeed(NKeyKind kind, const NKeyBytes& seed) {
    const auto prefix = static_cast<uint8_t>(kind);
    // The kind straddles both bytes, so that its top five bits form the second letter. For kUser,
    // 160, the bytes are 144 | 5 = 0x95 and 0x00, which read as "SU".
    return Encode({static_cast<uint8_t>(kSeedPrefix | (prefix >> kBase32Bits)),
                   static_cast<uint8_t>((prefix & ((1U << kBase32Bits) - 1)) << 3)},
                  seed);
}

bool DecodeNKeySeed(std::string_view text, NKeyKind& kind, NKeyBytes& seed) {
    constexpr size_t kPrefixBytes = 2;
    constexpr size_t kCrcBytes = 2;
    std::vector<uint8_t> bytes;
    // The size test must come before bytes[0], which does not exist for an empty text.
    if (!FromBase32(text, bytes) || bytes.size() != kPrefixBytes + seed.size() + kCrcBytes ||
        (bytes[0] & ~((1U << 3) - 1)) != kSeedPrefix) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return false;
    }
    const auto crc = static_cast<uint16_t>(bytes[bytes.size() - 2] | (bytes.back() << kByteBits));
    bytes.resize(bytes.size() - kCrcBytes);
    // The checksum covers prefix and seed, so its own two bytes are cut off first.
    const bool intact = Crc16(bytes) == crc;
    // Kind and seed are written even when the checksum is wrong; they count only if the result is
    // true. For 0x95 and 0x00 the kind is (5 << 5) | 0 = 160.
    kind = static_cast<NKeyKind>(((bytes[0] & ((1U << 3) - 1)) << kBase32Bits) | (bytes[1] >> 3));
    std::copy(bytes.begin() + kPrefixBytes, bytes.end(), seed.begin());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return intact;
}

bool NKeyPublicOfSeed(std::string_view seedText, NKeyKind kind, std::string& publicKey) {
    NKeyKind seedKind = kind;
    NKeyBytes seed{};
    NKeyBytes key{};
    bool derived = false;
    if (DecodeNKeySeed(seedText, seedKind, seed) && seedKind == kind) {
        EVP_PKEY* pair = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
        size_t length = key.size();
        derived =
            pair != nullptr && EVP_PKEY_get_raw_public_key(pair, key.data(), &length) == 1 && length == key.size();
        EVP_PKEY_free(pair);
    }
    // Runs on every path, since a failed decode may already have copied seed bytes. `publicKey`
    // changes only on success.
    OPENSSL_cleanse(seed.data(), seed.size());
    if (derived) {
        publicKey = EncodeNKeyPublic(kind, key);
    }
    return derived;
}

}  // namespace container
