// SQueueEntry: one entry of a container queue, a message (or null) and the
// tag it was pushed with. The queue that holds the entry owns its message.
#pragma once

#include <cstdint>

#include "host/message.h"

namespace container {

struct SQueueEntry {
    IEsbMessage* message = nullptr;
    uint64_t tag = 0;
};

}  // namespace container
