// CQVChannelImpl: construction, teardown, identity, injection and the
// management dispatch.
#include "shell/channel.h"

#include <cstring>

#include "host/ids.h"
#include "management/mgr_functions.h"
#include "shell/biz_channel.h"
#include "shell/channel_config.h"
#include "shell/channel_ioc.h"
#include "shell/channel_mgr.h"
#include "shell/interface_query.h"

namespace qv {

CQVChannelImpl::CQVChannelImpl() {
    StoreName(ids::kChannel);
    m_relay.Configure({.workerCount = 0, .sendIdCapacity = kDefaultSendIdCapacity});
    m_iocFacet = std::make_unique<CQVChannelIoC>(this);
    m_mgrFacet = std::make_unique<CQVChannelMgr>(this);
    m_statusControl.SetStatus(STATUS_CREATED);
    for (const MgrFuncEntry& function : kMgrFunctions) {
        m_mgrFuncs.Add(function);
    }
    m_bizFacet = std::make_unique<CBizChannelImpl>(this);
}

CQVChannelImpl::~CQVChannelImpl() {
    // Reached through Destroy, this only finds everything stopped and the
    // gate closed and empty.
    QuiesceForTeardown();
    // The plug-ins are not ours: they are forgotten without being called.
    m_relay.Free();
}

bool CQVChannelImpl::QuiesceForTeardown() noexcept {
    // Whatever OnStop did or did not do, nothing is freed while a worker
    // runs or a caller is still inside the channel.
    if (HasStarted()) {
        m_relay.BeginStop();
    }
    return m_relay.FinishStopBeforeTeardown(kStopWaitMs);
}

void CQVChannelImpl::Destroy() noexcept {
    if (!QuiesceForTeardown()) {
        // A caller is still inside after the stop limit: freeing the channel
        // would pull it from under that caller. It stays allocated, every
        // entry point turning callers back, and is never freed.
        return;
    }
    delete this;
}

int32_t CQVChannelImpl::QueryInterface(const char* id, IKnown** out) noexcept {
    const InterfaceAnswer answers[] = {
        {ids::kMessageService, this},         {ids::kChannel, this},
        {ids::kBizChannel, m_bizFacet.get()}, {ids::kIoC, m_iocFacet.get()},
        {ids::kManager, m_mgrFacet.get()},
    };
    return AnswerInterface(id, out, answers);
}

int32_t CQVChannelImpl::Release() noexcept {
    Destroy();
    return 1;
}

void CQVChannelImpl::OnDestroy() noexcept {
    Destroy();
}

void CQVChannelImpl::SetName(const char* name) noexcept {
    if (name == nullptr) {
        return;
    }
    StoreName(name);
}

void CQVChannelImpl::StoreName(const char* name) noexcept {
    std::size_t length = 0;
    AppendText(m_name, length, name, kMaxTextLength);
    m_relay.Trace().SetChannelName(m_name);
}

int32_t CQVChannelImpl::SetConfig(const char* name, IKnown* node) noexcept {
    if (name == nullptr || node == nullptr) {
        return 1;
    }
    ICfgNode** slot = std::strcmp(name, ids::kPluginConfig) == 0   ? &m_pluginConfig
                      : std::strcmp(name, ids::kPublicConfig) == 0 ? &m_publicConfig
                                                                   : nullptr;
    if (slot != nullptr) {
        node->AddRef();
        *slot = static_cast<ICfgNode*>(node);
    }
    return 1;
}

int32_t CQVChannelImpl::SetDependService(const char* id, IKnown* service) noexcept {
    if (id == nullptr) {
        return 1;
    }
    const auto is = [id](const char* candidate) { return std::strcmp(id, candidate) == 0; };
    if (is(ids::kConfigService)) {
        m_configService = service;
    } else if (is(ids::kMessageFactory)) {
        m_messageFactory = static_cast<IEsbMessageFactory*>(service);
    } else if (is(ids::kLogService)) {
        m_log.SetService(static_cast<ILogService*>(service));
    } else if (is(ids::kPackService)) {
        m_packService = service;
    } else if (is(ids::kRouter)) {
        m_relay.HandOff().SetRouter(static_cast<IRouter*>(service));
    } else if (is(ids::kFilterLog)) {
        m_traceLogService = service;
        if (service != nullptr) {
            // The service stores its answer in the writer member, null when it
            // has no writer; the query's result is not needed.
            IKnown* writer = m_relay.Trace().Writer();
            service->QueryInterface(ids::kTraceWriter, &writer);
            m_relay.Trace().SetWriter(static_cast<ITraceWriter*>(writer));
        }
    }
    return 1;
}

int32_t CQVChannelImpl::DoMgrFunction(IMgrRequest* request, IMgrResponse* response) noexcept {
    const EntryPass pass(m_relay.Gate());
    if (!pass.Admitted() || request == nullptr || response == nullptr) {
        return -1;
    }
    const MgrFuncEntry* entry = m_mgrFuncs.Find(static_cast<uint32_t>(request->GetInt("function_id")));
    if (entry == nullptr) {
        return -1;
    }
    return entry->handler(MgrContext{m_relay, m_mgrFuncs}, request, response);
}

}  // namespace qv
