// CQVChannelImpl: the channel. It spreads the router's messages over its
// worker queues and threads, delivers answers to registered business
// plug-ins and waiting synchronous senders, hands outgoing messages to the
// router, and answers the management functions.
//
// Ownership: the channel owns its facets, status holder, workers and their
// handles, queues (handed back to the message factory), send-ID pools, wait
// slots and management entries. It holds injected configuration nodes (one
// AddRef each, never released), services and registered plug-ins without
// owning them.
//
// Threads: set-up (construction, injection, SetName, OnInit) runs on one
// container thread before OnStart; what it writes is read afterwards
// without locks. Router threads call PushMsg, plug-in threads the business
// operations, the management thread DoMgrFunction, all at once. The status,
// stop flag, trace flags, transfer counters and round-robin count are
// atomics; every other shared value has the one lock named beside it.
//
// Operations live with their subsystem: shell/ (set-up, lifecycle),
// relay/ (message path), management/ (management functions).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "host/channel_interfaces.h"
#include "host/message_factory.h"
#include "host/os.h"
#include "host/services.h"
#include "relay/cache_line.h"
#include "relay/plugin_lookup.h"
#include "relay/send_id_pool.h"
#include "relay/sync_wait_slot.h"
#include "relay/trace.h"
#include "relay/transfer_counters.h"
#include "shell/channel_status.h"
#include "shell/text_buffer.h"

namespace qv {

class CBizChannelImpl;
class CQVChannelIoC;
class CQVChannelMgr;
class CQVChannelThread;
class CStatusControl;
struct MgrFuncEntry;

using MgrFuncHandler = int32_t (*)(class CQVChannelImpl& channel, IMgrRequest* request, IMgrResponse* response);

class CQVChannelImpl final : public IMessageService {
public:
    // Throws std::bad_alloc when memory runs out; nothing else throws.
    CQVChannelImpl();
    ~CQVChannelImpl();
    CQVChannelImpl(const CQVChannelImpl&) = delete;
    CQVChannelImpl& operator=(const CQVChannelImpl&) = delete;

    // IKnown. Release destroys the channel.
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override;

    // IMessageService.
    // PushMsg: on 0 the channel owns the message, otherwise the router keeps it.
    int32_t PushMsg(IEsbMessage* message, uint64_t tag) noexcept override;
    int32_t Reserved1(void*) noexcept override { return 0; }
    int32_t Reserved2(void*) noexcept override { return 0; }
    int32_t Reserved3() noexcept override { return 0; }
    const char* GetName() noexcept override { return m_name; }
    void SetName(const char* name) noexcept override;
    int32_t GetStatus() noexcept override;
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
    int32_t RegisterBiz(IBizPlugin* plugin) noexcept;
    bool UnregisterBiz(int32_t sendId) noexcept;
    IEsbMessage* SYNSendRecvMsg(IEsbMessage* request, bool* sent, int32_t timeoutMs) noexcept;
    int32_t ASYSend(IEsbMessage* message, int32_t sendId) noexcept;

    // Reached through the IoC facet; set-up thread only.
    int32_t SetConfig(const char* name, IKnown* node) noexcept;
    int32_t SetDependService(const char* id, IKnown* service) noexcept;

    // The ID the facets answer with the channel ("qv").
    const char* ServiceId() const noexcept { return m_serviceId; }
    void SetServiceId(const char* serviceId) noexcept { m_serviceId = serviceId; }

    // Body of worker `index`; 1 for an index without a queue, 0 once stopped.
    int32_t WorkLoop(int32_t index) noexcept;

    // Read-only views for the management functions and tests.
    int32_t WorkerCount() const noexcept { return m_workerCount; }
    IMsgQueue* WorkerQueue(int32_t index) const noexcept;
    int32_t SendIdCapacity() const noexcept { return m_sendIdCapacity; }
    const char* ServerKey() const noexcept { return m_serverKey; }
    SendIDPool* AsySendIdPool() const noexcept { return m_asySendIdPool.get(); }
    SendIDPool* SynSendIdPool() const noexcept { return m_synSendIdPool.get(); }
    std::atomic<int32_t>& InFilter() noexcept { return m_inFilter; }
    std::atomic<int32_t>& OutFilter() noexcept { return m_outFilter; }
    const TransferCounters& SynCounters() const noexcept { return m_synCounters; }
    const TransferCounters& AsyCounters() const noexcept { return m_asyCounters; }
    ITraceWriter* TraceWriter() const noexcept { return m_traceWriter; }
    // Calls visit(number, entry) for each management function, in order.
    template <typename Visit>
    void ForEachMgrFunction(Visit visit) const {
        for (const auto& [number, entry] : m_mgrFuncs) {
            visit(number, *entry);
        }
    }
    // Calls visit(sendId, plugin) for each registered plug-in in send-ID
    // order, holding the plug-in map's read lock throughout.
    template <typename Visit>
    void ForEachPlugin(Visit visit) {
        CORLA2::CAutoReadLock guard(m_bizPluginLock);
        for (const auto& [sendId, plugin] : m_bizPlugins) {
            visit(sendId, plugin);
        }
    }
    // Entries are 0..capacity; null before OnInit.
    const SyncWaitSlot* WaitSlots() const noexcept { return m_waitSlots.get(); }

private:
    // 0 when the router took the message (and owns it); 1 when there is no
    // router or it refused, and the caller keeps the message.
    int32_t SendToRouter(IEsbMessage* message) noexcept;
    // Classifies and consumes one message a worker took from its queue.
    void OnRouterMsg(IEsbMessage* message) noexcept;
    // Hands an answer to its receiver: 0 handed over (no longer ours);
    // otherwise the caller releases it.
    int32_t doRecvMsg(int32_t sendId, IEsbMessage* message) noexcept;
    int32_t doRecvAsyncAnswer(int32_t sendId, IEsbMessage* message) noexcept;
    int32_t doRecvSyncAnswer(int32_t sendId, IEsbMessage* message) noexcept;
    // 0 the router took the message; -1 or -3 the caller keeps it.
    int32_t doASYSend(IEsbMessage* message, int32_t sendId) noexcept;
    // Null when no plug-in holds the send ID; takes no lock.
    IBizPlugin* FindPlugin(int32_t sendId) const noexcept { return m_pluginLookup.Find(sendId); }
    // Arms the slot for the synchronous send `sendId`; on a stopped channel
    // the wait that follows ends at once.
    void ArmWaitSlot(SyncWaitSlot& slot, int32_t sendId) noexcept;
    // Disarms the slot of a synchronous send and answers the answer it held,
    // if any. The caller gives the send ID back afterwards.
    IEsbMessage* DisarmWaitSlot(SyncWaitSlot& slot) noexcept;
    // Ends the wait of every synchronous sender, now and from now on: no
    // answer will be delivered once the workers stop.
    void ReleaseSyncWaiters() noexcept;
    // Waits until every synchronous sender gave its send ID back, its last
    // use of the channel, for at most `timeoutMs`.
    void WaitForSyncSendersToLeave(int32_t timeoutMs) noexcept;

    // Workers have been started (and perhaps stopped since).
    bool HasStarted() const noexcept;
    // Waits for every worker within one overall limit; the stop wait's result.
    uint32_t WaitForWorkers(int32_t timeoutMs) noexcept;
    // Wakes every worker and raises the stop flag, unless it is up already.
    void RaiseStopFlag() noexcept;
    void StopWorkersBeforeTeardown() noexcept;
    void LogRecord(const char* where, int32_t code, const char* text) noexcept;
    // Takes `name` (cut to 261 characters) and builds the trace notes from it.
    void StoreName(const char* name) noexcept;

    // Appends a management function under the next number.
    void AddMgrFunc(MgrFuncHandler handler, const char* name);
    bool IsInitialised() const noexcept { return m_workerQueues != nullptr; }
    bool AllocateResources(int32_t maxWaiting, int32_t maxDelay) noexcept;
    void FreeResources() noexcept;
    // Hands the queues back to the factory and destroys the workers.
    void FreeWorkers() noexcept;
    // Destroys the wait slots, the plug-in lookup and both send-ID pools.
    void FreeSendTables() noexcept;

    std::unique_ptr<CQVChannelThread[]> m_workers;
    int32_t m_workerCount = 0;
    std::unique_ptr<CORLA2::THREAD_HANDLE[]> m_workerHandles;
    std::unique_ptr<IMsgQueue*[]> m_workerQueues;
    std::unique_ptr<CQVChannelIoC> m_iocFacet;
    std::unique_ptr<CQVChannelMgr> m_mgrFacet;
    ICfgNode* m_pluginConfig = nullptr;
    ICfgNode* m_publicConfig = nullptr;
    const char* m_serviceId = nullptr;
    IKnown* m_configService = nullptr;
    IEsbMessageFactory* m_messageFactory = nullptr;
    ILogService* m_logService = nullptr;
    IKnown* m_packService = nullptr;
    IRouter* m_router = nullptr;
    std::atomic<int32_t> m_stopFlag{0};
    TextBuffer m_serverKey = {};
    TextBuffer m_name = {};
    // The two trace notes, made from m_name whenever it is set (SetName).
    TraceNoteBuffer m_pushNote = {};
    TraceNoteBuffer m_popNote = {};
    std::unique_ptr<CStatusControl> m_statusControl;
    int32_t m_mgrFuncCount = 0;
    // Messages spread so far; the queue of the latest is this modulo the
    // worker count. Written by every router thread, so on a line of its own.
    CacheLineAtomic<uint64_t> m_roundRobinCount;
    std::map<uint32_t, std::unique_ptr<MgrFuncEntry>> m_mgrFuncs;
    std::unique_ptr<SendIDPool> m_asySendIdPool;
    std::map<int32_t, IBizPlugin*> m_bizPlugins;  // guarded by m_bizPluginLock
    CORLA2::CReadWriteLock m_bizPluginLock;
    // The plug-in map by send ID, for lookups without the lock; written
    // under m_bizPluginLock.
    PluginLookup m_pluginLookup;
    std::unique_ptr<SendIDPool> m_synSendIdPool;
    std::unique_ptr<SyncWaitSlot[]> m_waitSlots;  // members guarded by m_waitSlotLock
    CORLA2::CThreadMutex m_waitSlotLock;
    // Set once the channel stops: no answer will come. Guarded by m_waitSlotLock.
    bool m_syncWaitsReleased = false;
    IKnown* m_traceLogService = nullptr;
    ITraceWriter* m_traceWriter = nullptr;
    std::atomic<int32_t> m_inFilter{0};
    std::atomic<int32_t> m_outFilter{0};
    int32_t m_sendIdCapacity;
    TransferCounters m_synCounters;
    TransferCounters m_asyCounters;
    std::unique_ptr<CBizChannelImpl> m_bizFacet;
};

}  // namespace qv
