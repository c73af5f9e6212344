#include "bench/channel_rig.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/stdout_silencer.h"
#include "host/channel_interfaces.h"
#include "host/ids.h"

namespace bench {

namespace {

constexpr int32_t kStart = 1;
constexpr int32_t kStop = 2;
constexpr auto kReadyGuard = std::chrono::seconds(10);
constexpr int32_t kIdleGuardMs = 10000;

template <typename Facet>
Facet* Query(IKnown* object, const char* id) {
    IKnown* answer = nullptr;
    object->QueryInterface(id, &answer);
    return static_cast<Facet*>(answer);
}

// Ended messages wait this many others out before they are made again: long
// enough to catch a late use, short enough that the path stays in cache.
constexpr size_t kRecycleQuarantine = 4096;

}  // namespace

CChannelRig::CChannelRig(const container::CChannelLibrary& library, const RigOptions& options,
                         const PluggedRouterMaker& plugged) {
    // Messages are made again from ended ones, so the path allocates nothing.
    m_services.Ledger().EnableRecycling(kRecycleQuarantine);
    m_services.Args().SetAttr("thread_num", std::to_string(options.workers));
    m_services.Args().SetAttr("max_capacity", std::to_string(options.capacity));

    // A plugged router that cannot start throws before there is a channel.
    IRouter* router = &m_echoRouter;
    if (plugged) {
        m_pluggedRouter = plugged(m_services);
        router = m_pluggedRouter->Router();
    } else if (options.router == RigRouter::kReference) {
        m_referenceRouter = std::make_unique<container::CRouter>(m_services.Factory());
        router = m_referenceRouter.get();
    }

    m_channel = library.GetInstance()();
    if (m_channel == nullptr) {
        throw std::runtime_error("GetQVChannelInstance made no channel");
    }
    IIoC* ioc = Query<IIoC>(m_channel, qv::ids::kIoC);
    m_biz = Query<IBizChannel>(m_channel, qv::ids::kBizChannel);
    m_manager = Query<IManager>(m_channel, qv::ids::kManager);
    ioc->SetConfig(qv::ids::kPublicConfig, &m_services.Pub());
    ioc->SetConfig(qv::ids::kPluginConfig, &m_services.Plugin());
    ioc->SetDependService(qv::ids::kLogService, &m_services.Log());
    ioc->SetDependService(qv::ids::kMessageFactory, &m_services.Factory());
    ioc->SetDependService(qv::ids::kFilterLog, &m_services.TraceLog());
    ioc->SetDependService(qv::ids::kRouter, router);

    if (library.GetInit()(m_channel, nullptr) != 0) {
        m_channel->Release();
        throw std::runtime_error("GetQVChannelInit failed");
    }
    m_manager->Notify(kStart, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + kReadyGuard;
    while (m_channel->GetStatus() != qv::STATUS_READY) {
        if (std::chrono::steady_clock::now() > deadline) {
            if (m_pluggedRouter) {
                m_pluggedRouter->Close();  // no answer reaches a released channel
            }
            m_channel->Release();
            throw std::runtime_error("the channel never became ready");
        }
        std::this_thread::yield();
    }
}

CChannelRig::~CChannelRig() {
    m_manager->Notify(kStop, 0, 0);
    if (m_referenceRouter) {
        m_referenceRouter->AwaitIdle(kIdleGuardMs);
    }
    if (m_pluggedRouter) {
        m_pluggedRouter->Close();
    }
    m_channel->Release();
    // The routers go before the services they made their answers with.
    m_referenceRouter.reset();
    m_pluggedRouter.reset();
}

int32_t CChannelRig::Register(IBizPlugin* plugin) {
    CStdoutSilencer silencer;
    return m_biz->RegisterBiz(plugin);
}

}  // namespace bench
