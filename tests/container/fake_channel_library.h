// What the stand-in channel libraries answer, so the loader test can tell
// that each entry point was bound to the export of its own name.
#pragma once

#include <cstdint>

namespace fake_channel {

inline constexpr const char* kServiceId = "fake_channel";
inline constexpr int32_t kInitResult = 42;
// One ID, closed by the empty string.
inline constexpr const char* kDependency = "fake_dependency\0";

}  // namespace fake_channel
