// CItem: one item of a container message, a set of indexed values. An index
// holds either an integer or a text; an index never set, or holding text,
// reads as 0 through GetInt.
//
// Up to kValueCapacity indexes, of which up to kTextCapacity hold texts of
// at most kMaxTextLength characters; a Set beyond that answers -1 and stores
// nothing. The item is compact (the indexes side by side, so a lookup reads
// one cache line) and its values live inline; only a text longer than
// CShortText::kInlineLength goes out of line. Owned by its CMessage. Like the message, an item belongs to one
// holder at a time and takes no lock: two threads touching one item at once
// is the caller's fault, and left unguarded so that a thread sanitizer
// reports it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "container/short_text.h"
#include "host/message.h"
#include "host/os/cache_line.h"

namespace container {

class alignas(qv::kCacheLineSize) CItem final : public IEsbItem {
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
    void Clear() noexcept {
        m_valueCount = 0;
        m_textPositions = 0;
    }

    // For tests: the value at an index, empty when the index is unset or
    // holds the other kind.
    std::optional<std::string> GetString(int32_t index) const;
    std::optional<int32_t> FindInt(int32_t index) const;
    bool Has(int32_t index) const noexcept { return Find(index) != kAbsent; }
    // How many indexes hold a value, whatever their numbers.
    size_t ValueCount() const noexcept { return m_valueCount; }

private:
    static constexpr int32_t kAbsent = -1;

    // The position of `index` among the values, or kAbsent.
    int32_t Find(int32_t index) const noexcept;
    // The position for `index`, added (as the integer 0) when absent;
    // kAbsent when the item is full.
    int32_t FindOrAdd(int32_t index) noexcept;
    bool IsText(int32_t position) const noexcept { return (m_textPositions >> position & 1U) != 0; }
    void SetKind(int32_t position, bool text) noexcept;
    // A text slot no value uses, or kAbsent.
    int32_t FreeTextSlot() const noexcept;

    // What a lookup reads comes first, so that with the item starting a
    // cache line the indexes and the first values share that line.
    uint8_t m_valueCount = 0;
    uint8_t m_textPositions = 0;  // bit i: value i is a text
    static_assert(kValueCapacity <= 8, "one bit per value in m_textPositions");
    std::array<int32_t, kValueCapacity> m_indexes;
    // The integer, or for a text the slot holding it.
    std::array<int32_t, kValueCapacity> m_numbers;
    std::array<CShortText, kTextCapacity> m_texts;
};

}  // namespace container
