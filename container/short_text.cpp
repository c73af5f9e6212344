#include "container/short_text.h"

#include <cstring>
#include <new>

namespace container {

CShortText& CShortText::operator=(const CShortText& other) {
    if (this != &other && !Assign(other.Data(), other.m_length)) {
        throw std::bad_alloc();
    }
    return *this;
}

bool CShortText::Assign(const char* text, size_t length) noexcept {
    char* target = m_inline;
    if (length > kInlineLength) {
        if (length + 1 > m_bufferCapacity) {
            std::unique_ptr<char[]> larger(new (std::nothrow) char[length + 1]);
            if (larger == nullptr) {
                return false;
            }
            m_buffer = std::move(larger);
            m_bufferCapacity = static_cast<uint32_t>(length + 1);
        }
        target = m_buffer.get();
    }
    std::memcpy(target, text, length);
    target[length] = '\0';
    m_length = static_cast<uint32_t>(length);
    return true;
}

}  // namespace container
