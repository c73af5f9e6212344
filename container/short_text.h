// CShortText: one text value of a container item, a byte string (any code
// page) without a NUL inside. Texts up to kInlineLength bytes live inside the
// object; a longer one goes to a buffer of its own, which the object keeps
// when it later holds a shorter text, so a recycled message that once held
// a long text takes it again without touching the heap.
//
// Owned by its CItem; belongs to one holder at a time and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace container {

class CShortText {
public:
    static constexpr size_t kInlineLength = 15;

    CShortText() noexcept = default;
    CShortText(const CShortText& other) : CShortText() { *this = other; }
    // Throws std::bad_alloc when the text needs a longer buffer than this
    // object has and none can be allocated; the old text then stays.
    CShortText& operator=(const CShortText& other);

    // Copies `length` bytes and a NUL; false, keeping the old text, when a
    // buffer is needed and cannot be allocated.
    bool Assign(const char* text, size_t length) noexcept;
    const char* Data() const noexcept { return m_length > kInlineLength ? m_buffer.get() : m_inline; }

private:
    char m_inline[kInlineLength + 1] = {};
    std::unique_ptr<char[]> m_buffer;
    uint32_t m_bufferCapacity = 0;  // bytes of m_buffer, the NUL included
    uint32_t m_length = 0;          // beyond kInlineLength the text is in m_buffer
};

}  // namespace container
