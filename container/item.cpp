/*
 * Keeps each value at one position across parallel stores: m_indexes has its index, m_numbers its
 * integer or text slot, and a bit of m_textPositions tells which. Lookups scan the first
 * m_valueCount positions, and the setters append a position when the index is new. No list of free
 * text slots exists; FreeTextSlot derives it from the values, so overwriting a text with an
 * integer, or clearing the item, frees its slot.
 */
#include "container/item.h"

#include <cstring>

namespace container {

namespace {
constexpr int32_t kNoRoom = -1;
}  // namespace

int32_t CItem::GetInt(int32_t index) noexcept {
    const int32_t position = Find(index);
    // For a text, m_numbers holds a slot number, which must not be answered as the value.
    return position != kAbsent && !IsText(position) ? m_numbers[position] : 0;
}

int32_t CItem::SetString(const char* text, int32_t index) noexcept {
    if (text == nullptr) {
        return kNoRoom;
    }
    const size_t length = std::strlen(text);
    if (length > kMaxTextLength) {
        return kNoRoom;
    }
    int32_t position = Find(index);
    // A text already at this index keeps its slot; otherwise it needs one.
    const int32_t slot = position != kAbsent && IsText(position) ? m_numbers[position] : FreeTextSlot();
    // Checked before FindOrAdd, so an item whose text slots are all taken does not gain an index.
    if (slot == kAbsent) {
        return kNoRoom;
    }
    if (position == kAbsent && (position = FindOrAdd(index)) == kAbsent) {
        return kNoRoom;
    }
    if (!m_texts[static_cast<size_t>(slot)].Assign(text, length)) {
        return kNoRoom;
    }
    // Changed only once the text is stored, so an integer already at this index survives a failed
    // Assign.
    SetKind(position, true);
    m_numbers[position] = slot;
    return 0;
}

int32_t CItem::SetInt(int32_t value, int32_t index) noexcept {
    const int32_t position = FindOrAdd(index);
    if (position == kAbsent) {
        return kNoRoom;
    }
    SetKind(position, false);
    m_numbers[position] = value;
    return 0;
}

std::optional<std::string> CItem::GetString(int32_t index) const {
    const int32_t position = Find(index);
    if (position == kAbsent || !IsText(position)) {
        return std::nullopt;
    }
    return std::string(m_texts[static_cast<size_t>(m_numbers[position])].Data());
}

std::optional<int32_t> CItem::FindInt(int32_t index) const {
    const int32_t position = Find(index);
    if (position == kAbsent || IsText(position)) {
        return std::nullopt;
    }
    return m_numbers[position];
}

int32_t CItem::Find(int32_t index) const noexcept {
    for (int32_t position = 0; position < m_valueCount; ++position) {
        if (m_indexes[position] == index) {
            return position;
        }
    }
    return kAbsent;
}

int32_t CItem::FindOrAdd(int32_t index) noexcept {
    if (const int32_t position = Find(index); position != kAbsent) {
        return position;
    }
    if (m_valueCount == kValueCapacity) {
        return kAbsent;
    }
    const int32_t added = m_valueCount++;
    m_indexes[added] = index;
    // Clear resets only the count and the kind bits, so a reused position still has its old number
    // here.
    m_numbers[added] = 0;
    SetKind(added, false);
    return added;
}

void CItem::SetKind(int32_t position, bool text) noexcept {
    // Position 2 gives bit 4: setting it turns m_textPositions 1 into 5, clearing it turns 5 back
    // into 1.
    const auto bit = static_cast<uint8_t>(1U << position);
    m_textPositions = static_cast<uint8_t>(text ? m_textPositions | bit : m_textPositions & ~bit);
}

int32_t CItem::FreeTextSlot() const noexcept {
    for (int32_t slot = 0; slot < static_cast<int32_t>(kTextCapacity); ++slot) {
        bool used = false;
        for (int32_t position = 0; position < m_valueCount && !used; ++position) {
            used = IsText(position) && m_numbers[position] == slot;
        }
        if (!used) {
            return slot;
        }
    }
    return kAbsent;
}

}  // namespace container
