// MessageState: where a container message stands in its life. A message
// leaves kCreated exactly once: released, handed to the router (which took
// it), or handed to a business plug-in (whose OnReceive took it). Each
// CMessage moves its state only by compare-and-swap, so a second move, even
// racing the first on another thread, is seen and counted instead of
// freeing or handing anything on twice.
#pragma once

#include <cstdint>

namespace container {

enum class MessageState : uint32_t {
    kCreated,
    kReleased,
    kHandedToRouter,
    kHandedToPlugin,
};

}  // namespace container
