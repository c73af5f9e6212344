// CQVChannelImpl: the channel as the container sees it. It answers the
// container's interfaces through itself and its facets, takes the injected
// configuration and services, runs initialisation, start and stop, and
// hands everything on the message path to its relay (relay/relay.h).
//
// Ownership: the channel owns its facets, status holder, log, relay and
// management table. It holds injected configuration nodes (one AddRef
// each, never released) and services without owning them.
//
// Threads: set-up (construction, injection, SetName, OnInit) runs on one
// container thread before OnStart; what it writes is read afterwards
// without locks. Router threads call PushMsg, plug-in threads the business
// operations, the management thread DoMgrFunction and the lifecycle, all at
// once; the relay's components state their own rules.
#pragma once

#include <cstdint>
#include <memory>

#include "core/channel_log.h"
#include "core/channel_status.h"
#include "core/status_control.h"
#include "core/text_buffer.h"
#include "host/channel_interfaces.h"
#include "host/message_factory.h"
#include "host/services.h"
#include "management/mgr_func_table.h"
#include "relay/relay.h"

namespace qv {

class CBizChannelImpl;
class CQVChannelIoC;
class CQVChannelMgr;

class CQVChannelImpl final : public IMessageService {
public:
    // Throws std::bad_alloc when memory runs out; nothing else throws.
    CQVChannelImpl();
    ~CQVChannelImpl();
    CQVChannelImpl(const CQVChannelImpl&) = delete;
    CQVChannelImpl& operator=(const CQVChannelImpl&) = delete;

    // IKnown. Release destroys the channel once no caller is inside (see Destroy).
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override;

    // IMessageService.
    // PushMsg: on 0 the channel owns the message, otherwise the router keeps it.
    int32_t PushMsg(IEsbMessage* message, uint64_t tag) noexcept override { return m_relay.PushMsg(message, tag); }
    int32_t Reserved1(void*) noexcept override { return 0; }
    int32_t Reserved2(void*) noexcept override { return 0; }
    int32_t Reserved3() noexcept override { return 0; }
    const char* GetName() noexcept override { return m_name; }
    void SetName(const char* name) noexcept override;
    int32_t GetStatus() noexcept override { return m_statusControl.GetStatus(); }
    int32_t OnStatusStarted() noexcept override { return 0; }
    int32_t OnStatusReady() noexcept override { return 0; }

    // The channel's own operations; their slots follow OnStatusReady.
    virtual int32_t OnInit() noexcept;
    virtual void OnStart() noexcept;
    virtual uint32_t OnStop() noexcept;
    virtual void OnReserved() noexcept {}
    virtual void OnDestroy() noexcept;
    virtual int32_t DoMgrFunction(IMgrRequest* request, IMgrResponse* response) noexcept;

    // Reached through the business facet.
    int32_t RegisterBiz(IBizPlugin* plugin) noexcept { return m_relay.RegisterBiz(plugin); }
    bool UnregisterBiz(int32_t sendId) noexcept { return m_relay.UnregisterBiz(sendId); }
    IEsbMessage* SYNSendRecvMsg(IEsbMessage* request, bool* sent, int32_t timeoutMs) noexcept {
        return m_relay.SYNSendRecvMsg(request, sent, timeoutMs);
    }
    int32_t ASYSend(IEsbMessage* message, int32_t sendId) noexcept { return m_relay.ASYSend(message, sendId); }

    // Reached through the IoC facet; set-up thread only.
    int32_t SetConfig(const char* name, IKnown* node) noexcept;
    int32_t SetDependService(const char* id, IKnown* service) noexcept;

    // The ID the facets answer with the channel ("qv").
    const char* ServiceId() const noexcept { return m_serviceId; }
    void SetServiceId(const char* serviceId) noexcept { m_serviceId = serviceId; }

    // Body of worker `index`; 1 for an index without a queue, 0 once stopped.
    int32_t WorkLoop(int32_t index) noexcept { return m_relay.Workers().WorkLoop(index); }

    // The message path and the server key, for tests and fuzz targets that
    // look inside.
    Relay& GetRelay() noexcept { return m_relay; }
    const char* ServerKey() const noexcept { return m_serverKey; }

private:
    // How long OnStop waits for all workers together, and teardown for the
    // callers inside to leave.
    static constexpr int32_t kStopWaitMs = 5000;

    // Stops what runs and waits for callers inside; false when one is still
    // inside after kStopWaitMs.
    bool QuiesceForTeardown() noexcept;
    // Release and OnDestroy: frees the channel once nobody is inside.
    void Destroy() noexcept;

    bool IsInitialised() const noexcept { return m_relay.IsAllocated(); }
    // Workers have been started (and perhaps stopped since).
    bool HasStarted() const noexcept;
    // Takes `name` (cut to 261 characters) and makes the trace notes from it.
    void StoreName(const char* name) noexcept;

    TextBuffer m_serverKey = {};
    TextBuffer m_name = {};
    const char* m_serviceId = nullptr;
    ICfgNode* m_pluginConfig = nullptr;
    ICfgNode* m_publicConfig = nullptr;
    IKnown* m_configService = nullptr;
    IEsbMessageFactory* m_messageFactory = nullptr;
    IKnown* m_packService = nullptr;
    IKnown* m_traceLogService = nullptr;
    ChannelLog m_log;
    CStatusControl m_statusControl{this};
    Relay m_relay{RelaySetup{m_log, m_statusControl, *this, m_name, m_serverKey}};
    MgrFuncTable m_mgrFuncs;
    std::unique_ptr<CQVChannelIoC> m_iocFacet;
    std::unique_ptr<CQVChannelMgr> m_mgrFacet;
    std::unique_ptr<CBizChannelImpl> m_bizFacet;
};

}  // namespace qv
