// The ZeroMQ peers of a benchmark built without libzmq: the run plan lists
// them as not built and never calls them.
#include <stdexcept>

#include "bench/peers.h"

namespace bench {

Figures ZmqPushPull(int32_t, int32_t, std::size_t) {
    throw std::logic_error("qvbench was built without libzmq");
}

Figures ZmqRequestReply(int32_t, int32_t, std::size_t) {
    throw std::logic_error("qvbench was built without libzmq");
}

std::string ZmqVersion() {
    return "";
}

}  // namespace bench
