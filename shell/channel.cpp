// CQVChannelImpl: construction, teardown, identity and injection.
#include "shell/channel.h"

#include <cstring>

#include "host/ids.h"
#include "management/mgr_functions.h"
#include "shell/biz_channel.h"
#include "shell/channel_config.h"
#include "shell/channel_ioc.h"
#include "shell/channel_mgr.h"
#include "shell/channel_thread.h"
#include "shell/interface_query.h"
#include "shell/status_control.h"

namespace qv {

CQVChannelImpl::CQVChannelImpl() : m_sendIdCapacity(kDefaultSendIdCapacity) {
    StoreName(ids::kChannel);
    m_iocFacet = std::make_unique<CQVChannelIoC>(this);
    m_mgrFacet = std::make_unique<CQVChannelMgr>(this);
    m_statusControl = std::make_unique<CStatusControl>(this);
    m_statusControl->SetStatus(STATUS_CREATED);
    for (const MgrFuncEntry& function : kMgrFunctions) {
        AddMgrFunc(function.handler, function.name);
    }
    m_bizFacet = std::make_unique<CBizChannelImpl>(this);
}

CQVChannelImpl::~CQVChannelImpl() {
    StopWorkersBeforeTeardown();
    FreeWorkers();
    m_iocFacet.reset();
    m_mgrFacet.reset();
    m_bizFacet.reset();
    // The plug-ins are not ours: forget them without calling them.
    m_bizPlugins.clear();
    FreeSendTables();
    m_statusControl.reset();
    m_mgrFuncs.clear();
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
    delete this;
    return 1;
}

void CQVChannelImpl::OnDestroy() noexcept {
    delete this;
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
    BuildTraceNote(m_pushNote, kNotePush, m_name);
    BuildTraceNote(m_popNote, kNotePop, m_name);
}

int32_t CQVChannelImpl::GetStatus() noexcept {
    return m_statusControl->GetStatus();
}

IMsgQueue* CQVChannelImpl::WorkerQueue(int32_t index) const noexcept {
    return IsInitialised() && index >= 0 && index < m_workerCount ? m_workerQueues[index] : nullptr;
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
        m_logService = static_cast<ILogService*>(service);
    } else if (is(ids::kPackService)) {
        m_packService = service;
    } else if (is(ids::kRouter)) {
        m_router = static_cast<IRouter*>(service);
    } else if (is(ids::kFilterLog)) {
        m_traceLogService = service;
        if (service != nullptr) {
            // The service stores its answer in the writer member, null when it
            // has no writer; the query's result is not needed.
            IKnown* writer = m_traceWriter;
            service->QueryInterface(ids::kTraceWriter, &writer);
            m_traceWriter = static_cast<ITraceWriter*>(writer);
        }
    }
    return 1;
}

}  // namespace qv
