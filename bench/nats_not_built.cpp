// The NATS contenders of a benchmark built without the NATS client: the run
// plan lists them as not built and never calls them.
#include <stdexcept>

#include "bench/nats_contenders.h"

namespace bench {

namespace {

[[noreturn]] void NotBuilt() {
    throw std::logic_error("qvbench was built without the NATS client");
}

}  // namespace

Figures QvNatsSync(const container::CChannelLibrary&, const NatsShape&, std::size_t) {
    NotBuilt();
}

Figures NatsClientSync(const NatsShape&, std::size_t) {
    NotBuilt();
}

Figures QvNatsAsync(const container::CChannelLibrary&, const NatsShape&, std::size_t) {
    NotBuilt();
}

Figures NatsClientAsync(const NatsShape&, std::size_t) {
    NotBuilt();
}

bool NatsMeasurable() {
    return false;
}

std::string NatsText() {
    return "no NATS (built without the NATS client)";
}

}  // namespace bench
