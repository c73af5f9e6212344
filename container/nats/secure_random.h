// Unpredictable bytes for reply tokens and node names, from OpenSSL's
// generator, and the hexadecimal form that tokens and digests travel in. Each thread draws a block at a time and hands
// it out in small pieces, so a token costs a copy rather than a call into the generator on every request.
//
// Stateless for the caller; any thread may call it (the block is per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace container {

// Fills `size` bytes (at most kMaxSecureRandomDraw); false when the
// generator gave none, and `out` is then unspecified.
bool FillSecureRandom(uint8_t* out, size_t size) noexcept;
inline constexpr size_t kMaxSecureRandomDraw = 64;

// Appends the bytes as lower-case hexadecimal digits, two per byte.
void AppendHex(const uint8_t* bytes, size_t size, std::string& out);
// Writes the 2 * `size` digits of the bytes to `out`, with no terminator.
void WriteHex(const uint8_t* bytes, size_t size, char* out) noexcept;
// Reads `size` bytes from exactly 2 * `size` hexadecimal digits of either
// case; false for any other text, and `out` is then unspecified.
bool DecodeHex(std::string_view text, uint8_t* out, size_t size) noexcept;

}  // namespace container
