#include "container/item.h"

namespace container {

namespace {
constexpr int32_t kNullText = -1;
}

int32_t CItem::GetInt(int32_t index) noexcept
{
    return FindInt(index).value_or(0);
}

int32_t CItem::SetString(const char* text, int32_t index) noexcept
{
    if (text == nullptr) {
        return kNullText;
    }
    m_values[index] = std::string(text);
    return 0;
}

int32_t CItem::SetInt(int32_t value, int32_t index) noexcept
{
    m_values[index] = value;
    return 0;
}

std::optional<std::string> CItem::GetString(int32_t index) const
{
    auto found = m_values.find(index);
    if (found == m_values.end() || !std::holds_alternative<std::string>(found->second)) {
        return std::nullopt;
    }
    return std::get<std::string>(found->second);
}

std::optional<int32_t> CItem::FindInt(int32_t index) const
{
    auto found = m_values.find(index);
    if (found == m_values.end() || !std::holds_alternative<int32_t>(found->second)) {
        return std::nullopt;
    }
    return std::get<int32_t>(found->second);
}

}  // namespace container
