/*
 * Serves small random draws from a block kept per thread, refilled from OpenSSL when too little is
 * left, and converts bytes to and from hexadecimal. The block is thread-local, so draws need no
 * lock. Both hexadecimal writers share one loop, and the reader uses a table built at compile
 * time.
 */
#include "container/nats/secure_random.h"

#include <openssl/rand.h>

#include <array>
#include <cstring>

namespace container {

namespace {

// Large enough that the generator is asked once per some hundred tokens.
constexpr size_t kBlockSize = 4096;
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kBitsPerHexDigit = 4;
constexpr uint8_t kLowNibble = 0x0F;
constexpr int kDecimalDigits = 10;

// Each character's digit value, or -1: one load per digit on the answer path.
constexpr std::array<int8_t, 256> kHexValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < kDecimalDigits; ++digit) {
        values['0' + digit] = static_cast<int8_t>(digit);
    }
    for (int digit = 0; digit < 6; ++digit) {
        values['a' + digit] = static_cast<int8_t>(kDecimalDigits + digit);
        values['A' + digit] = static_cast<int8_t>(kDecimalDigits + digit);
    }
    return values;
}();

struct SRandomBlock {
    std::array<uint8_t, kBlockSize> bytes{};
    size_t used = kBlockSize;  // empty until the first draw
};

thread_local SRandomBlock t_block;

}  // namespace

bool FillSecureRandom(uint8_t* out, size_t size) noexcept {
    // The limit is far below the block size, so one refill is enough for any draw let through.
    if (size > kMaxSecureRandomDraw) {
        return false;
    }
    SRandomBlock& block = t_block;
    // A remainder that is too short is dropped, not joined with new bytes: with 6 bytes left, a
    // draw of 16 refills the whole block.
    if (kBlockSize - block.used < size) {
        if (RAND_bytes(block.bytes.data(), static_cast<int>(kBlockSize)) != 1) {
            return false;
        }
        block.used = 0;
    }
    std::memcpy(out, block.bytes.data() + block.used, size);
    // Handed out once: the bytes given away are not kept.
    std::memset(block.bytes.data() + block.used, 0, size);
    block.used += size;
    return true;
}

void AppendHex(const uint8_t* bytes, size_t size, std::string& out) {
    const size_t at = out.size();
    out.resize(at + 2 * size);
    WriteHex(bytes, size, out.data() + at);
}

void WriteHex(const uint8_t* bytes, size_t size, char* out) noexcept {
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> kBitsPerHexDigit];
        out[2 * i + 1] = kHexDigits[bytes[i] & kLowNibble];
    }
}

bool DecodeHex(std::string_view text, uint8_t* out, size_t size) noexcept {
    if (text.size() != 2 * size) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        // The cast matters where char is signed: a byte above 0x7F would otherwise be a negative
        // index.
        const int8_t high = kHexValues[static_cast<uint8_t>(text[2 * i])];
        const int8_t low = kHexValues[static_cast<uint8_t>(text[2 * i + 1])];
        // Valid digits are 0 to 15 and a bad one is -1, so the OR is negative when either is bad.
        // "a7" passes and gives (10 << 4) | 7 = 167.
        if ((high | low) < 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>((high << kBitsPerHexDigit) | low);
    }
    return true;
}

}  // namespace container
