// CItem: one item of a container message, a set of indexed values. An index
// holds either an integer or a text; an index never set, or holding text,
// reads as 0 through GetInt.
//
// Owned by its CMessage. Like the message, an item belongs to one holder at
// a time and takes no lock: two threads touching one item at once is the
// caller's fault, and left unguarded so that a thread sanitizer reports it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "host/message.h"

namespace container {

class CItem final : public IEsbItem {
public:
    int32_t GetInt(int32_t index) noexcept override;
    // Copies the text; a null text stores nothing and answers -1.
    int32_t SetString(const char* text, int32_t index) noexcept override;
    int32_t SetInt(int32_t value, int32_t index) noexcept override;

    // For tests: the value at an index, empty when the index is unset or
    // holds the other kind.
    std::optional<std::string> GetString(int32_t index) const;
    std::optional<int32_t> FindInt(int32_t index) const;
    bool Has(int32_t index) const { return m_values.count(index) != 0; }

private:
    std::map<int32_t, std::variant<int32_t, std::string>> m_values;
};

}  // namespace container
