// CInboundRig: a channel in the reference container, driven step by step by
// the inbound fuzz target. It holds the channel (the class itself, from the
// internal library), the container's services, a router, recording
// plug-ins, and synchronous senders that run on threads of their own while
// the target keeps pushing. Finish stops everything and checks the promise
// of the message path: each message ended exactly once, each answer reached
// only the party its send ID names, every send ID and wait slot is back,
// and the transfer counters agree with what happened.
//
// Owned by the target for one input. Its operations run on the target's
// thread; the senders only report through atomics and abort on a broken
// invariant themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <thread>

#include "container/container_services.h"
#include "container/recording_plugin.h"
#include "container/router.h"
#include "fuzz/answer_then_refuse_router.h"
#include "host/message.h"

namespace qv {
class CQVChannelImpl;
}

namespace qvfuzz {

struct RigSetup {
    int32_t workers = 1;
    int32_t sendIdCapacity = 1000;
    bool filters = false;  // "is_filter" on, with a trace writer
    bool logService = false;
    bool start = true;       // otherwise initialised only: pushes stay queued
    bool stopFirst = false;  // Finish calls OnStop before the checks
    bool answerRegistration = true;
    size_t plugins = 0;        // up to kMaxPlugins registered at start
    bool keepAnswers = false;  // plug-ins keep what they receive
};

// One item of a pushed message: left alone (GetItem makes it empty),
// given a value, or withheld so that GetItem answers null.
enum class ItemUse { kUnset, kSet, kWithheld };

struct PushedMessage {
    ItemUse kind = ItemUse::kUnset;     // item 3, value 0
    ItemUse state = ItemUse::kUnset;    // item 5, value 0
    ItemUse routing = ItemUse::kUnset;  // item 100, value 3: the send ID
    int32_t kindValue = 0;
    int32_t stateValue = 0;
    int32_t sendId = 0;
};

class CInboundRig {
public:
    static constexpr size_t kMaxPlugins = 3;

    explicit CInboundRig(const RigSetup& setup);
    ~CInboundRig();
    CInboundRig(const CInboundRig&) = delete;
    CInboundRig& operator=(const CInboundRig&) = delete;

    // Pushes a message the router hands over; refused ones are released.
    void Push(const PushedMessage& pushed);
    // Starts a synchronous send with this time-out on a thread of its own.
    void SyncSend(int32_t timeoutMs);
    // An asynchronous send under the plug-in's current send ID.
    void AsyncSend(size_t plugin);
    // Unregisters a registered plug-in, registers an unregistered one.
    void ToggleRegistration(size_t plugin);
    // Makes every n-th push into each worker queue fail (0: none).
    void RefuseQueuePushes(int32_t every);
    void PushRegistrationAnswer();
    // Pushes an answer made by the router that carries only this send ID.
    void PushAnswer(int32_t sendId);
    // Waits for the senders and the router's delivery queue.
    void Settle();

    container::CRouter& Router() noexcept { return m_router; }
    // Business requests are answered and then refused while on.
    void SetAnswerThenRefuse(bool on) noexcept { m_answerThenRefuse.SetAnswerThenRefuse(on); }
    int32_t SendIdCapacity() const noexcept { return m_setup.sendIdCapacity; }
    // Send IDs the target may aim answers at: the plug-in's current (or
    // last) one, the latest synchronous one, a held answer's.
    int32_t PluginSendId(size_t plugin) const;
    int32_t LatestSyncSendId() const noexcept { return m_latestSyncId.load(); }
    int32_t HeldSendId(size_t index) const;

    // Lets the traffic end (stopping the channel first when the set-up says
    // so), checks everything, destroys the channel and checks that nothing
    // leaked; aborts on a broken invariant.
    void Finish();

private:
    struct Plugin {
        std::unique_ptr<container::CRecordingPlugin> plugin;
        int32_t sendId = 0;  // 0 while unregistered
        int32_t lastSendId = 0;
    };

    void Register(size_t plugin);
    void RunSender(int32_t timeoutMs) noexcept;
    void JoinOldestSender();
    // Waits until every worker has dealt with its queue and waits in Pop.
    void WaitForIdleWorkers();
    void CheckPluginAnswers() const;
    void CheckCounters() const;
    void CheckSendTables() const;

    RigSetup m_setup;
    container::CContainerServices m_services;
    container::CRouter m_router{m_services.Factory()};
    // What the channel is given as its router.
    CAnswerThenRefuseRouter m_answerThenRefuse{m_router, m_services.Factory(), [this] { WaitForIdleWorkers(); }};
    std::array<Plugin, kMaxPlugins> m_plugins;
    // Every send ID a plug-in was given, and which plug-in got it.
    std::map<int32_t, size_t> m_pluginOfSendId;
    qv::CQVChannelImpl* m_channel = nullptr;
    std::deque<std::thread> m_senders;
    int64_t m_syncSends = 0;
    int64_t m_asyncSends = 0;
    std::atomic<int64_t> m_syncAnswers{0};
    std::atomic<int32_t> m_latestSyncId{0};
};

}  // namespace qvfuzz
