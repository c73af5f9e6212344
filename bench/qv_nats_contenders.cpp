// The channel's contenders over NATS: the rig's router is a CNatsRouter to
// the run's server, whose answers come back through its inbox.
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/counting_plugin.h"
#include "bench/nats_contenders.h"
#include "bench/nats_responder_pool.h"
#include "bench/qv_contenders.h"
#include "bench/qv_workloads.h"
#include "bench/send_window.h"
#include "container/nats/nats_router.h"

namespace bench {

namespace {

// The result of ASYSend that means the channel has accepted the request; after any other result
// the sender still has to release it.
constexpr int32_t kTaken = 0;
// Room for every request a case keeps in flight.
constexpr int32_t kCapacity = 1000;

// Lets the rig use a NATS router in place of its own ones. It owns the router, so the pointer from
// Router() is valid only as long as this object.
class CPluggedNatsRouter final : public IPluggedRouter {
public:
    CPluggedNatsRouter(CNatsSite& site, container::CContainerServices& services, const NatsShape& shape)
        : m_router(site.Library(), services.Factory(), services.Log(), Settings(site, shape)) {
        std::string error;
        // A router that cannot start makes the constructor throw with the router's own message, so
        // no object with an unstarted router exists.
        if (!m_router.Start(error)) {
            throw std::runtime_error(error);
        }
    }
    IRouter* Router() noexcept override { return &m_router; }
    void Close() noexcept override { m_router.Close(); }

private:
    static container::CNatsRouter::SSettings Settings(CNatsSite& site, const NatsShape& shape) {
        container::CNatsRouter::SSettings settings;
        settings.connection = site.Connection("qvbench channel", shape.sendAsap);
        settings.requestSubject = CNatsResponderPool::kSubject;
        settings.keyFile = shape.keyFile;
        return settings;
    }

    container::CNatsRouter m_router;
};

PluggedRouterMaker NatsRouter(CNatsSite& site, const NatsShape& shape) {
    // The shape is copied into the maker, which then does not depend on the caller's object; the
    // site is held by reference and must outlive it.
    return [&site, shape](container::CContainerServices& services) {
        return std::make_unique<CPluggedNatsRouter>(site, services, shape);
    };
}

}  // namespace

Figures QvNatsSync(const container::CChannelLibrary& library, const NatsShape& shape, std::size_t roundTrips) {
    CNatsSite& site = CNatsSite::Get();
    // The pool is made before the call that builds the rig and destroyed after it returns, so
    // responders exist for the channel's whole life.
    CNatsResponderPool responders(site, shape.responders, shape.sendAsap, shape.keyFile);
    // The echo setting is not what answers here, as the plugged router replaces it. Because a
    // router is plugged, QvSyncRoundTrip also makes one request per round trip instead of reusing
    // one.
    return QvSyncRoundTrip(library, {shape.senders, shape.workers, kCapacity, RigRouter::kEcho}, roundTrips,
                           NatsRouter(site, shape));
}

Figures QvNatsAsync(const container::CChannelLibrary& library, const NatsShape& shape, std::size_t roundTrips) {
    CNatsSite& site = CNatsSite::Get();
    CNatsResponderPool responders(site, shape.responders, shape.sendAsap, shape.keyFile);
    // The plug-ins outlive the channel that delivers to them.
    CArrivalCounter arrivals;
    // A deque leaves its existing elements in place when one is added at the end. The plug-ins'
    // addresses go to the rig while the loop is still adding more, which a growing vector would
    // invalidate.
    std::deque<CSendWindow> windows;
    std::deque<CCountingPlugin<CSendWindow>> plugins;
    std::vector<int32_t> sendIds;
    CChannelRig rig(library, {shape.workers, kCapacity, RigRouter::kEcho}, NatsRouter(site, shape));
    // Window, plug-in and send ID of a sender share one index, which the send callback below
    // relies on.
    for (int32_t i = 0; i < shape.senders; ++i) {
        windows.emplace_back(shape.outstanding, arrivals);
        plugins.emplace_back(windows.back());
        sendIds.push_back(rig.Register(&plugins.back()));
    }
    const std::vector<IEsbMessage*> requests = MakeMessages(rig, roundTrips);
    return RunWindowed(
        windows, arrivals, roundTrips,
        [&](std::size_t window, std::size_t i) {
            // An accepted request is not released here, since the channel has taken it over; a
            // refused one is released at once and reported as not sent.
            if (rig.Biz()->ASYSend(requests[i], sendIds[window]) == kTaken) {
                return true;
            }
            requests[i]->Release();  // still ours
            return false;
        },
        [&](std::size_t i) { requests[i]->Release(); }, "channel over NATS");
}

}  // namespace bench
