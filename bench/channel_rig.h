// CChannelRig: one channel made by the loaded plug-in library the way a
// container makes it, on a fresh set of the reference container's services:
// configured with the worker count and send-ID capacity asked for, injected,
// initialised, started and ready, with the router chosen for the
// measurement. Destroying the rig stops and releases the channel.
//
// Owns the services, the router and the channel. Built and destroyed on the
// measuring thread; the channel's facets may then be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "bench/echo_router.h"
#include "container/channel_library.h"
#include "container/container_services.h"
#include "container/router.h"
#include "host/channel_interfaces.h"

namespace bench {

enum class RigRouter {
    kEcho,       // CEchoRouter: the request comes back as its answer at once
    kReference,  // the container's loopback CRouter, with its delivery thread
};

// A router the rig does not know (the NATS router), made by the contender on
// the rig's services: closed once the channel has stopped and destroyed once
// it is released.
class IPluggedRouter {
public:
    virtual ~IPluggedRouter() = default;
    virtual IRouter* Router() noexcept = 0;
    virtual void Close() noexcept = 0;
};
// Throws std::runtime_error when the router cannot be made ready.
using PluggedRouterMaker = std::function<std::unique_ptr<IPluggedRouter>(container::CContainerServices&)>;

struct RigOptions {
    int32_t workers = 1;
    int32_t capacity = 1000;
    RigRouter router = RigRouter::kEcho;
};

class CChannelRig {
public:
    // Throws std::runtime_error when the channel cannot be made ready. A
    // plugged router, when given, is used instead of `options.router`.
    CChannelRig(const container::CChannelLibrary& library, const RigOptions& options,
                const PluggedRouterMaker& plugged = {});
    ~CChannelRig();
    CChannelRig(const CChannelRig&) = delete;
    CChannelRig& operator=(const CChannelRig&) = delete;

    IMessageService* Channel() const noexcept { return m_channel; }
    IBizChannel* Biz() const noexcept { return m_biz; }
    container::CContainerServices& Services() noexcept { return m_services; }
    container::CMessageFactory& Factory() noexcept { return m_services.Factory(); }

    // Registers the plug-in, keeping the channel's notice off the
    // benchmark's output; the send ID, 0 when none was left.
    int32_t Register(IBizPlugin* plugin);

private:
    container::CContainerServices m_services;
    CEchoRouter m_echoRouter;
    std::unique_ptr<container::CRouter> m_referenceRouter;
    std::unique_ptr<IPluggedRouter> m_pluggedRouter;
    IMessageService* m_channel = nullptr;
    IBizChannel* m_biz = nullptr;
    IManager* m_manager = nullptr;
};

}  // namespace bench
