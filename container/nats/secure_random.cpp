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

struct SRandomBlock {
    std::array<uint8_t, kBlockSize> bytes{};
    size_t used = kBlockSize;  // empty until the first draw
};

thread_local SRandomBlock t_block;

}  // namespace

bool FillSecureRandom(uint8_t* out, size_t size) noexcept {
    if (size > kMaxSecureRandomDraw) {
        return false;
    }
    SRandomBlock& block = t_block;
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
    for (size_t i = 0; i < size; ++i) {
        out += kHexDigits[bytes[i] >> kBitsPerHexDigit];
        out += kHexDigits[bytes[i] & kLowNibble];
    }
}

}  // namespace container
