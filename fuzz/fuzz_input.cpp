/*
 * Moves a single offset through borrowed bytes by byte, word or separated field, without reading
 * past the end.
 */
#include "fuzz/fuzz_input.h"

#include <algorithm>

namespace qvfuzz {

namespace {
constexpr int kBitsPerByte = 8;
constexpr int kBytesPerWord = 4;
}  // namespace

uint8_t CFuzzInput::Byte() noexcept {
    return AtEnd() ? 0 : m_data[m_offset++];
}

uint32_t CFuzzInput::Word() noexcept {
    uint32_t word = 0;
    for (int i = 0; i < kBytesPerWord; ++i) {
        // The bytes 01 02 at the end of the input give 0x0201.
        word |= static_cast<uint32_t>(Byte()) << (i * kBitsPerByte);
    }
    return word;
}

std::string_view CFuzzInput::Field(char separator) noexcept {
    // A field that ran to the end left the offset at m_size + 1.
    const size_t begin = std::min(m_offset, m_size);
    const auto* end = std::find(m_data + begin, m_data + m_size, static_cast<uint8_t>(separator));
    const auto length = static_cast<size_t>(end - (m_data + begin));
    m_offset = begin + length + 1;  // past the separator, or past the end
    return {reinterpret_cast<const char*>(m_data + begin), length};
}

}  // namespace qvfuzz
