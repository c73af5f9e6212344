// CFuzzInput: reads a fuzz input front to back. Every read succeeds: past
// the end, bytes read as 0 and fields as empty, so a target decodes any
// input, however short, into a complete scenario.
//
// Borrows the bytes, which must outlive it. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvfuzz {

class CFuzzInput {
public:
    CFuzzInput(const uint8_t* data, size_t size) noexcept : m_data(data), m_size(size) {}

    bool AtEnd() const noexcept { return m_offset >= m_size; }
    uint8_t Byte() noexcept;
    // Four bytes, least significant first.
    uint32_t Word() noexcept;
    // The bytes up to the next `separator` or the end; the separator itself
    // is consumed and not part of the field.
    std::string_view Field(char separator) noexcept;

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

}  // namespace qvfuzz
