// MakeDemoRouter: the --router value picks the router.
#include "tools/demo_router.h"

#include "tools/demo_nats.h"
#include "tools/loopback_demo_router.h"

namespace qvdemo {

std::unique_ptr<IDemoRouter> MakeDemoRouter(const DemoOptions& options, container::CContainerServices& services,
                                            std::string& error) {
    // A non-empty URL list alone selects NATS; this call can fail and explain itself in `error`.
    if (!options.routerUrls.empty()) {
        return MakeNatsDemoRouter(options.routerUrls, options.keyFile, services, error);
    }
    // Loopback needs no connection, so this path leaves `error` untouched.
    return std::make_unique<CLoopbackDemoRouter>(options, services.Factory());
}

}  // namespace qvdemo
