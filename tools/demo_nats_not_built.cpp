// CDemoNats in a qvdemo built without the NATS parts: it says so and does
// nothing else. The options refuse nats:// URLs before any of this is used.
#include "tools/demo_nats.h"

namespace qvdemo {

struct CDemoNats::SParts {};

bool CDemoNats::Built() {
    return false;
}

CDemoNats::CDemoNats() = default;

CDemoNats::~CDemoNats() = default;

bool CDemoNats::Start(const std::string&, container::CContainerServices&, std::string& error) {
    error = "this qvdemo was built without the NATS parts (Debian: libnats-dev libmsgpack-cxx-dev)";
    return false;
}

IRouter* CDemoNats::Router() {
    return nullptr;
}

int64_t CDemoNats::Accepted() const {
    return 0;
}

int64_t CDemoNats::Settled() const {
    return 0;
}

int64_t CDemoNats::Pushed() const {
    return 0;
}

void CDemoNats::Close() {}

std::vector<std::pair<std::string, int64_t>> CDemoNats::Counts() const {
    return {};
}

std::string CDemoNats::ConnectedUrl() const {
    return "";
}

}  // namespace qvdemo
