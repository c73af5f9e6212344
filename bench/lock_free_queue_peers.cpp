// The lock-free queue peer: push/pull through one lock-free blocking queue
// per consumer.
#include <cstdint>

#include "bench/lock_free_queue.h"
#include "bench/peers.h"
#include "bench/queue_push_pull.h"

namespace bench {

Figures LockFreeQueuePushPull(int32_t producers, int32_t consumers, std::size_t messages) {
    return QueuePushPull<CLockFreeQueue<uint64_t>>(producers, consumers, messages);
}

}  // namespace bench
