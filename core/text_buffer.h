// Fixed text buffers for names and keys that the channel keeps: at most 261
// characters and the terminating NUL, never allocated.
#pragma once

#include <cstddef>

namespace qv {

inline constexpr std::size_t kMaxTextLength = 261;
using TextBuffer = char[kMaxTextLength + 1];

// Appends at most `maxChars` characters of `text` at `buffer[*length]`, keeps
// the buffer terminated and advances *length. Never reads past the first NUL
// of `text`, however long it is, nor writes past the buffer.
inline void AppendText(TextBuffer& buffer, std::size_t& length, const char* text, std::size_t maxChars) noexcept {
    for (std::size_t i = 0; i < maxChars && length < kMaxTextLength && text[i] != '\0'; ++i) {
        buffer[length++] = text[i];
    }
    buffer[length] = '\0';
}

}  // namespace qv
