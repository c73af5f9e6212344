// CItem: one item of a container message, a set of indexed values. An index
// holds either an integer or a text; an index never set, or holding text,
// reads as 0 through GetInt.
//
// Values live inline, so setting and reading them never touches the heap:
// up to kValueCapacity indexes, of which up to kTextCapacity hold texts of
// at most kMaxTextLength characters. A Set beyond that answers -1 and stores
// nothing. Owned by its CMessage. Like the message, an item belongs to one
// holder at a time and takes no lock: two threads touching one item at once
// is the caller's fault, and left unguarded so that a thread sanitizer
// reports it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/message.h"

namespace container {

class CItem final : public IEsbItem {
public:
    static constexpr size_t kValueCapacity = 8;
    static constexpr size_t kTextCapacity = 2;
    // Long enough for the channel's longest text, a server key or name.
    static constexpr size_t kMaxTextLength = 261;

    int32_t GetInt(int32_t index) noexcept override;
    // Copies the text; a null text, one too long, or one that finds no room
    // stores nothing and answers -1.
    int32_t SetString(const char* text, int32_t index) noexcept override;
    // Answers -1, storing nothing, when the item has no room for the index.
    int32_t SetInt(int32_t value, int32_t index) noexcept override;

    // Forgets every value; the message calls it when it reuses the item.
    void Clear() noexcept { m_valueCount = 0; }

    // For tests: the value at an index, empty when the index is unset or
    // holds the other kind.
    std::optional<std::string> GetString(int32_t index) const;
    std::optional<int32_t> FindInt(int32_t index) const;
    bool Has(int32_t index) const noexcept { return Find(index) != nullptr; }

private:
    struct SValue {
        int32_t index;
        bool isText;
        int32_t number;  // the integer, or for a text the slot holding it
    };
    using Text = std::array<char, kMaxTextLength + 1>;

    const SValue* Find(int32_t index) const noexcept;
    SValue* Find(int32_t index) noexcept;
    // The value for `index`, added when absent; null when the item is full.
    SValue* FindOrAdd(int32_t index) noexcept;
    // A text slot no value uses, or -1.
    int32_t FreeTextSlot() const noexcept;

    std::array<SValue, kValueCapacity> m_values;
    size_t m_valueCount = 0;
    std::array<Text, kTextCapacity> m_texts;
};

}  // namespace container
