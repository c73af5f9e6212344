// The demo's NATS router in a qvdemo built without the NATS parts: it says
// so. The options refuse nats:// URLs before this is reached.
#include "tools/demo_nats.h"

namespace qvdemo {

bool NatsDemoRouterBuilt() {
    return false;
}

std::unique_ptr<IDemoRouter> MakeNatsDemoRouter(const DemoOptions&, container::CContainerServices&,
                                                std::string& error) {
    error = "this qvdemo was built without the NATS parts (Debian: libnats-dev libmsgpack-cxx-dev libssl-dev)";
    return nullptr;
}

}  // namespace qvdemo
