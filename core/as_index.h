// Counts and indexes of the contract are 32-bit signed; arrays index with
// std::size_t. AsIndex is the one place the two meet, for values already
// known to be in range (0 up to the array's size).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

constexpr std::size_t AsIndex(int32_t value) noexcept {
    return static_cast<std::size_t>(value);
}

}  // namespace qv
