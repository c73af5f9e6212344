// Relay: the channel's message path. It owns the components that carry
// messages (the worker set, the plug-in registry, the wait-slot table, the
// tracer and the hand-off to the router) and the two transfer counter sets,
// and runs the operations that cross them: the inbound path from the
// router's push to a plug-in or a waiting sender, and the business
// operations of plug-ins.
//
// The channel builds it with what set-up provides (RelaySetup), injects the
// router and the trace writer, allocates it in OnInit and frees it at
// teardown. The operations are called from any thread at once; each
// component states its own locking rules. Every entry point holds a pass of
// the entry gate for its whole call, so that teardown can wait for it.
#pragma once

#include <cstdint>

#include "core/channel_log.h"
#include "core/status_control.h"
#include "host/biz_plugin.h"
#include "host/channel_interfaces.h"
#include "host/message.h"
#include "host/message_factory.h"
#include "relay/entry_gate.h"
#include "relay/plugin_registry.h"
#include "relay/router_hand_off.h"
#include "relay/tracer.h"
#include "relay/transfer_counters.h"
#include "relay/wait_slot_table.h"
#include "relay/worker_set.h"

namespace qv {

// What the relay is handed by the channel's set-up; all of it outlives the
// relay. The texts are the channel's name and server key buffers.
struct RelaySetup {
    const ChannelLog& log;
    CStatusControl& status;
    IMessageService& sender;
    const char* name;
    const char* serverKey;
};

// The sizes OnInit allocates, from the channel's configuration.
struct RelaySizes {
    int32_t workerCount = 0;
    int32_t sendIdCapacity = 0;
    int32_t maxWaiting = 0;
    int32_t maxDelay = 0;
};

class Relay final : private InboundSink {
public:
    explicit Relay(const RelaySetup& setup) noexcept;
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Takes the sizes that Allocate allocates and the reports show.
    void Configure(const RelaySizes& sizes) noexcept;
    // False, with everything handed back, when any part could not be had.
    bool Allocate(IEsbMessageFactory* factory) noexcept;
    bool IsAllocated() const noexcept { return m_workers.IsAllocated(); }
    // Hands back the queues and forgets the plug-ins; no worker may run.
    void Free() noexcept;

    // The router's push: on 0 the channel owns the message, otherwise the
    // router keeps it.
    int32_t PushMsg(IEsbMessage* message, uint64_t tag) noexcept;
    int32_t RegisterBiz(IBizPlugin* plugin) noexcept;
    bool UnregisterBiz(int32_t sendId) noexcept;
    // The caller keeps its message unless the result is 0.
    int32_t ASYSend(IEsbMessage* message, int32_t sendId) noexcept;
    // The answer (now the caller's) or null; *sent tells whether the router
    // took the request (then the router owns it). On one of the channel's
    // workers (a plug-in's OnReceive, a trace writer or log service called
    // there) the worker goes on delivering from its own queue while it waits,
    // since round-robin may put the answer there; such sends nest up to
    // kMaxNestedSyncSends deep on one worker, and one more is refused.
    IEsbMessage* SYNSendRecvMsg(IEsbMessage* request, bool* sent, int32_t timeoutMs) noexcept;
    static constexpr int32_t kMaxNestedSyncSends = 16;

    // Stopping: no answer is delivered afterwards, and waiting senders end.
    void BeginStop() noexcept;
    // Before teardown frees what callers use, after BeginStop (or with the
    // workers never started): waits for every worker to end, then closes
    // the entry points and waits for every caller still inside to leave, for
    // at most `timeoutMs`. False when one is inside still: then nothing may
    // be freed. From then on every entry point turns callers back.
    bool FinishStopBeforeTeardown(int32_t timeoutMs) noexcept;

    // Callers inside the entry points; the management functions enter too.
    EntryGate& Gate() noexcept { return m_gate; }

    // The configured send-ID capacity, per pool.
    int32_t SendIdCapacity() const noexcept { return m_sizes.sendIdCapacity; }

    WorkerSet& Workers() noexcept { return m_workers; }
    const WorkerSet& Workers() const noexcept { return m_workers; }
    const PluginRegistry& Registry() const noexcept { return m_registry; }
    const WaitSlotTable& WaitSlots() const noexcept { return m_waitSlots; }
    Tracer& Trace() noexcept { return m_tracer; }
    const Tracer& Trace() const noexcept { return m_tracer; }
    RouterHandOff& HandOff() noexcept { return m_handOff; }
    const TransferCounters& SynCounters() const noexcept { return m_synCounters; }
    const TransferCounters& AsyCounters() const noexcept { return m_asyCounters; }

private:
    // A worker popped `message`: trace note, then OnRouterMsg.
    void OnPopped(IEsbMessage* message) noexcept override;
    // Classifies and consumes one message a worker took from its queue.
    void OnRouterMsg(IEsbMessage* message) noexcept;
    // Hands an answer to its receiver: 0 handed over (no longer ours);
    // otherwise the caller releases it.
    int32_t doRecvMsg(int32_t sendId, IEsbMessage* message) noexcept;
    int32_t doRecvAsyncAnswer(int32_t sendId, IEsbMessage* message) noexcept;
    int32_t doRecvSyncAnswer(int32_t sendId, IEsbMessage* message) noexcept;
    // 0 the router took the message; -1 or -3 the caller keeps it.
    int32_t doASYSend(IEsbMessage* message, int32_t sendId) noexcept;
    // Waits for the synchronous send's slot to be signalled; false after the
    // time-out (negative: none). On `worker` of this channel (-1: none) it
    // keeps delivering from the worker's own queue meanwhile.
    bool WaitForAnswer(int32_t sendId, int32_t timeoutMs, int32_t worker) noexcept;

    RelaySetup m_setup;
    RelaySizes m_sizes;
    EntryGate m_gate;
    Tracer m_tracer;
    RouterHandOff m_handOff;
    WorkerSet m_workers;
    PluginRegistry m_registry;
    WaitSlotTable m_waitSlots;
    TransferCounters m_synCounters;
    TransferCounters m_asyCounters;
};

}  // namespace qv
