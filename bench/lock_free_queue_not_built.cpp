// The lock-free queue peer of a benchmark built without the concurrentqueue
// headers: the run plan lists it as not built and never calls it.
#include <stdexcept>

#include "bench/peers.h"

namespace bench {

Figures LockFreeQueuePushPull(int32_t, int32_t, std::size_t) {
    throw std::logic_error("qvbench was built without the concurrentqueue headers");
}

}  // namespace bench
