// The values a channel's status takes. Sending is allowed only at
// STATUS_READY; the status never moves back from STATUS_READY.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr int32_t STATUS_CREATED = 0;   // built, not started
inline constexpr int32_t STATUS_STARTING = 3;  // OnStart is registering with the router
inline constexpr int32_t STATUS_STARTED = 5;   // workers run, router has not answered yet
inline constexpr int32_t STATUS_READY = 7;     // the router answered the registration

}  // namespace qv
