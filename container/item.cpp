#include "container/item.h"

#include <cstring>

namespace container {

namespace {
constexpr int32_t kNoRoom = -1;
constexpr int32_t kNoSlot = -1;
}  // namespace

int32_t CItem::GetInt(int32_t index) noexcept {
    const SValue* value = Find(index);
    return value != nullptr && !value->isText ? value->number : 0;
}

int32_t CItem::SetString(const char* text, int32_t index) noexcept {
    if (text == nullptr) {
        return kNoRoom;
    }
    const size_t length = std::strlen(text);
    if (length > kMaxTextLength) {
        return kNoRoom;
    }
    SValue* value = Find(index);
    // A text already at this index keeps its slot; otherwise it needs one.
    const int32_t slot = value != nullptr && value->isText ? value->number : FreeTextSlot();
    if (slot == kNoSlot) {
        return kNoRoom;
    }
    if (value == nullptr && (value = FindOrAdd(index)) == nullptr) {
        return kNoRoom;
    }
    std::memcpy(m_texts[static_cast<size_t>(slot)].data(), text, length + 1);
    value->isText = true;
    value->number = slot;
    return 0;
}

int32_t CItem::SetInt(int32_t value, int32_t index) noexcept {
    SValue* stored = FindOrAdd(index);
    if (stored == nullptr) {
        return kNoRoom;
    }
    stored->isText = false;
    stored->number = value;
    return 0;
}

std::optional<std::string> CItem::GetString(int32_t index) const {
    const SValue* value = Find(index);
    if (value == nullptr || !value->isText) {
        return std::nullopt;
    }
    return std::string(m_texts[static_cast<size_t>(value->number)].data());
}

std::optional<int32_t> CItem::FindInt(int32_t index) const {
    const SValue* value = Find(index);
    if (value == nullptr || value->isText) {
        return std::nullopt;
    }
    return value->number;
}

const CItem::SValue* CItem::Find(int32_t index) const noexcept {
    for (size_t i = 0; i < m_valueCount; ++i) {
        if (m_values[i].index == index) {
            return &m_values[i];
        }
    }
    return nullptr;
}

CItem::SValue* CItem::Find(int32_t index) noexcept {
    return const_cast<SValue*>(static_cast<const CItem*>(this)->Find(index));
}

CItem::SValue* CItem::FindOrAdd(int32_t index) noexcept {
    if (SValue* value = Find(index)) {
        return value;
    }
    if (m_valueCount == kValueCapacity) {
        return nullptr;
    }
    SValue& added = m_values[m_valueCount++];
    added = {index, false, 0};
    return &added;
}

int32_t CItem::FreeTextSlot() const noexcept {
    for (size_t slot = 0; slot < kTextCapacity; ++slot) {
        bool used = false;
        for (size_t i = 0; i < m_valueCount && !used; ++i) {
            used = m_values[i].isText && m_values[i].number == static_cast<int32_t>(slot);
        }
        if (!used) {
            return static_cast<int32_t>(slot);
        }
    }
    return kNoSlot;
}

}  // namespace container
