// MessageState: where a container message stands in its life. Each CMessage
// holds one in an atomic and moves it only by compare-and-swap, so a second
// Release, even racing the first on another thread, is seen and counted
// instead of freeing anything twice.
//
// Later stages (handed to the router, handed to a plug-in) slot in between
// kCreated and kReleased; kReleased stays the only final state.
#pragma once

#include <cstdint>

namespace container {

enum class MessageState : uint32_t {
    kCreated,
    kReleased,
};

}  // namespace container
