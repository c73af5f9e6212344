/*
 * Runs one channel through a fuzz scenario and checks its bookkeeping at the end. The constructor
 * configures and initialises the channel, registers plug-ins and may start the workers; the step
 * methods then push messages, send and change registrations, while synchronous senders run on
 * their own threads. The rig keeps its own tallies of sends, answers and send-ID owners. Finish
 * brings senders, router and workers to rest, compares these tallies with the channel's counters
 * and tables, and only then releases the channel, because the checks read through it.
 */
#include "fuzz/inbound_rig.h"

#include <chrono>
#include <string>
#include <vector>

#include "container/message.h"
#include "container/routing_fields.h"
#include "fuzz/fuzz_check.h"
#include "host/ids.h"
#include "relay/send_id.h"
#include "shell/channel.h"
#include "core/channel_status.h"

namespace qvfuzz {

namespace {

// Hang guard for the waits of one input; never reached when the channel
// works, and far below libFuzzer's own time-out.
constexpr int32_t kHangGuardMs = 10000;
// SyncSend joins the oldest sender before it starts a fifth.
constexpr size_t kMaxConcurrentSenders = 4;
constexpr int32_t kAnswerKindItem = 3;
constexpr int32_t kAnswerStateItem = 5;

// Indexed like m_plugins, so a failed check can name the plug-in at the same index.
const char* const kPluginNames[CInboundRig::kMaxPlugins] = {"Alpha", "Beta", "Gamma"};

std::string Show(const qv::TransferCounters& c) {
    return "enter " + std::to_string(c.enter.Load()) + ", can " + std::to_string(c.can_transfer.Load()) + ", cant " +
           std::to_string(c.cant_transfer.Load()) + ", ans_enter " + std::to_string(c.ans_enter.Load()) + ", ans_can " +
           std::to_string(c.ans_can_transfer.Load()) + ", ans_cant " + std::to_string(c.ans_cant_transfer.Load());
}

// Each message still live: serial, send ID and trace notes, to tell where
// it was left.
std::string DescribeLive(const container::CMessageLedger& ledger) {
    std::string text;
    for (size_t i = 0; const container::CMessage* message = ledger.MessageAt(i); ++i) {
        if (message->HasEnded()) {
            continue;
        }
        const container::CItem* routing = message->FindItem(container::kRoutingItem);
        // Gives 0 both for a missing routing item and for one without a send ID.
        const int32_t sendId = routing != nullptr ? routing->FindInt(container::kRoutingSendId).value_or(0) : 0;
        text += "\n  live message " + std::to_string(message->Serial()) + ", send ID " + std::to_string(sendId) +
                ", notes:";
        for (const std::string& note : message->Notes()) {
            text += " [" + note + "]";
        }
    }
    return text;
}

// The send ID the channel stamped on a request, read on the test side so a
// request the router has taken is not counted as used again.
int32_t StampedSendId(IEsbMessage* request) {
    const container::CItem* routing = container::CMessage::From(request)->FindItem(container::kRoutingItem);
    return routing != nullptr ? routing->FindInt(container::kRoutingSendId).value_or(0) : 0;
}

// kUnset falls through both branches, so the message lacks the item altogether. With kWithheld the
// index and value are ignored.
void UseItem(container::CMessage& message, int32_t tag, int32_t index, ItemUse use, int32_t value) {
    if (use == ItemUse::kSet) {
        message.Item(tag).SetInt(value, index);
    } else if (use == ItemUse::kWithheld) {
        message.WithholdItem(tag);
    }
}

}  // namespace

// Configuration and services are handed over before OnInit, and plug-ins are registered before
// OnStart. An init-only set-up returns early with a channel whose workers were not started.
CInboundRig::CInboundRig(const RigSetup& setup) : m_setup(setup) {
    container::CCfgNode& args = m_services.Args();
    args.SetAttr("thread_num", std::to_string(setup.workers));
    args.SetAttr("max_capacity", std::to_string(setup.sendIdCapacity));
    args.SetAttr("is_filter", setup.filters ? "1" : "0");
    m_router.SetAnswerRegistration(setup.answerRegistration);

    m_channel = new qv::CQVChannelImpl();
    m_channel->SetServiceId(qv::ids::kChannel);
    m_channel->SetConfig(qv::ids::kPublicConfig, &m_services.Pub());
    m_channel->SetConfig(qv::ids::kPluginConfig, &m_services.Plugin());
    m_channel->SetDependService(qv::ids::kMessageFactory, &m_services.Factory());
    // The channel sends through m_answerThenRefuse, while the rig itself delivers messages and
    // answers through m_router.
    m_channel->SetDependService(qv::ids::kRouter, &m_answerThenRefuse);
    if (setup.logService) {
        m_channel->SetDependService(qv::ids::kLogService, &m_services.Log());
    }
    if (setup.filters) {
        m_channel->SetDependService(qv::ids::kFilterLog, &m_services.TraceLog());
    }
    QV_FUZZ_CHECK(m_channel->OnInit() == 0, "the rig's configuration is valid");

    // Plug-in objects are made for all entries, even those not registered here, because
    // ToggleRegistration may register any of them later and CheckPluginAnswers reads each one.
    for (size_t i = 0; i < kMaxPlugins; ++i) {
        m_plugins[i].plugin = std::make_unique<container::CRecordingPlugin>(kPluginNames[i]);
        m_plugins[i].plugin->SetKeepMessages(setup.keepAnswers);
        if (i < setup.plugins) {
            Register(i);
        }
    }
    if (!setup.start) {
        return;
    }
    m_channel->OnStart();
    // A silent router gives no registration answer, so waiting for STATUS_READY would run into the
    // hang guard. The steps then start without that wait.
    if (setup.answerRegistration) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
        while (m_channel->GetStatus() != qv::STATUS_READY) {
            QV_FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "the registration answer made no ready channel");
            std::this_thread::yield();
        }
    }
}

CInboundRig::~CInboundRig() {
    // Only reached without Finish when the target stops early: tear down
    // quietly, in the same order.
    while (!m_senders.empty()) {
        JoinOldestSender();
    }
    // The result is ignored here, whereas Settle treats a time-out as a broken invariant.
    m_router.AwaitIdle(kHangGuardMs);
    // Finish leaves m_channel null, so running the destructor after it does not release the
    // channel twice.
    if (m_channel != nullptr) {
        m_channel->Release();
    }
    m_router.DropHeld();
}

// Registers the plug-in at this index and records its send ID. The caller must pass an index below
// kMaxPlugins and an entry that is not registered; on failure the entry keeps sendId 0, so a later
// toggle tries again.
void CInboundRig::Register(size_t plugin) {
    Plugin& entry = m_plugins[plugin];
    const int32_t sendId = m_channel->RegisterBiz(entry.plugin.get());
    if (sendId == 0) {
        return;  // the asynchronous pool is exhausted
    }
    QV_FUZZ_CHECK(qv::IsAsyncSendId(sendId), "registration ID " + std::to_string(sendId));
    // emplace leaves an existing entry alone. Getting the same ID again is accepted for the same
    // plug-in, but not for another one, since answers could then no longer be traced to one owner.
    const auto [known, added] = m_pluginOfSendId.emplace(sendId, plugin);
    QV_FUZZ_CHECK(added || known->second == plugin, "send ID " + std::to_string(sendId) + " given to two plug-ins");
    entry.sendId = sendId;
    entry.lastSendId = sendId;
}

void CInboundRig::Push(const PushedMessage& pushed) {
    container::CMessage* message = container::CMessage::From(m_services.Factory().NewMessage());
    QV_FUZZ_CHECK(message != nullptr, "the factory made no message");
    // For example, a kind of kSet with kindValue 2 stores 2 at index 0 of item 3.
    UseItem(*message, kAnswerKindItem, 0, pushed.kind, pushed.kindValue);
    UseItem(*message, kAnswerStateItem, 0, pushed.state, pushed.stateValue);
    UseItem(*message, container::kRoutingItem, container::kRoutingSendId, pushed.routing, pushed.sendId);
    m_router.Deliver(m_channel, message);  // released by the router when refused
}

void CInboundRig::SyncSend(int32_t timeoutMs) {
    if (m_senders.size() >= kMaxConcurrentSenders) {
        JoinOldestSender();
    }
    // Counted on the calling thread before the sender starts, so senders share only the answer
    // tally and the latest ID.
    ++m_syncSends;
    m_senders.emplace_back([this, timeoutMs] { RunSender(timeoutMs); });
}

// Body of a sender thread. It uses m_channel throughout, so every sender must be joined before the
// channel is released.
void CInboundRig::RunSender(int32_t timeoutMs) noexcept {
    IEsbMessage* request = m_services.Factory().NewMessage();
    bool sent = false;
    IEsbMessage* answer = m_channel->SYNSendRecvMsg(request, &sent, timeoutMs);
    // Read before the release below, after which the request may no longer be touched.
    const int32_t stamped = StampedSendId(request);
    // 0 means that no send ID was stamped; the latest known one is then kept for DecodeKnownId.
    if (stamped != 0) {
        m_latestSyncId.store(stamped);
    }
    if (!sent) {
        request->Release();  // not taken by the router: still ours
    }
    if (answer != nullptr) {
        QV_FUZZ_CHECK(sent, "an answer to a request that was not sent");
        const int32_t answered = container::ReadSendId(answer);
        // Each sender must get the answer to its own request, even when several wait at once or a
        // late answer meets a reused slot.
        QV_FUZZ_CHECK(answered == stamped,
                      "sender of " + std::to_string(stamped) + " got the answer to " + std::to_string(answered));
        ++m_syncAnswers;
        answer->Release();
    }
}

// Needs at least one sender, which the callers check first. It blocks until that sender's call has
// returned.
void CInboundRig::JoinOldestSender() {
    m_senders.front().join();
    m_senders.pop_front();
}

void CInboundRig::AsyncSend(size_t plugin) {
    const Plugin& entry = m_plugins[plugin % kMaxPlugins];
    IEsbMessage* message = m_services.Factory().NewMessage();
    // Counted whatever the outcome, because CheckCounters expects enter to include the refused
    // sends.
    ++m_asyncSends;
    // An unregistered plug-in sends under its old ID: its answer is stale.
    if (m_channel->ASYSend(message, entry.sendId != 0 ? entry.sendId : entry.lastSendId) != 0) {
        // A non-zero result leaves the message with the caller.
        message->Release();
    }
}

void CInboundRig::ToggleRegistration(size_t plugin) {
    Plugin& entry = m_plugins[plugin % kMaxPlugins];
    if (entry.sendId == 0) {
        Register(plugin % kMaxPlugins);
        return;
    }
    QV_FUZZ_CHECK(m_channel->UnregisterBiz(entry.sendId), "unregistering " + std::to_string(entry.sendId));
    // lastSendId stays, so AsyncSend and PluginSendId can go on using the old ID.
    entry.sendId = 0;
}

void CInboundRig::RefuseQueuePushes(int32_t every) {
    for (int32_t i = 0; i < m_setup.workers; ++i) {
        m_services.Factory().QueueAt(static_cast<size_t>(i))->SetRefuseEvery(every);
    }
}

void CInboundRig::PushRegistrationAnswer() {
    m_router.PushRegistrationAnswer(m_channel);
}

void CInboundRig::PushAnswer(int32_t sendId) {
    m_router.PushAnswer(m_channel, sendId);
}

// Senders are joined first because a running one can still hand the router a request. Once they
// are gone, waiting for the router covers the last deliveries.
void CInboundRig::Settle() {
    while (!m_senders.empty()) {
        JoinOldestSender();
    }
    QV_FUZZ_CHECK(m_router.AwaitIdle(kHangGuardMs), "the router's deliveries did not end");
}

// Needs started workers and a preceding Settle; without workers no popper would ever wait and the
// deadline would fail the check.
void CInboundRig::WaitForIdleWorkers() {
    // Nothing is pushed any more, so an empty queue with its worker back in
    // Pop stays that way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    for (int32_t i = 0; i < m_setup.workers; ++i) {
        container::CMsgQueue* queue = m_services.Factory().QueueAt(static_cast<size_t>(i));
        // An empty queue alone is not enough, as the worker may still be handling the message it
        // popped last. A waiting popper shows that it has come back.
        while (queue->Count() != 0 || queue->WaitingPoppers() == 0) {
            QV_FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "worker " + std::to_string(i) + " never idle");
            std::this_thread::yield();
        }
    }
}

int32_t CInboundRig::PluginSendId(size_t plugin) const {
    return m_plugins[plugin % kMaxPlugins].lastSendId;
}

int32_t CInboundRig::HeldSendId(size_t index) const {
    const std::vector<int32_t> held = m_router.HeldSendIds();
    // The index wraps around: with three held answers, index 4 picks the second. Without held
    // answers the result is 0.
    return held.empty() ? 0 : held[index % held.size()];
}

// Ends the scenario and may be called once, since it releases the channel that its own checks use.
void CInboundRig::Finish() {
    Settle();
    if (m_setup.start && m_setup.stopFirst) {
        QV_FUZZ_CHECK(m_channel->OnStop() == CORLA2::kWaitAllEnded, "the workers did not end");
    } else if (m_setup.start) {
        // Quicker than OnStop, whose last wake-up may cost a worker one
        // whole Pop time-out; the teardown stops the idle workers.
        WaitForIdleWorkers();
    }
    // Nothing moves any more: the senders are done and the workers idle or
    // ended.
    CheckPluginAnswers();
    // The counters are compared only now because a running sender or worker could change one
    // between two reads.
    CheckCounters();
    CheckSendTables();
    m_channel->Release();
    m_channel = nullptr;
    m_router.DropHeld();
    // Read after the channel is released and the held answers are dropped, so that messages they
    // were still holding are not mistaken for lost ones.
    const std::string problems = m_services.Problems();
    QV_FUZZ_CHECK(problems.empty(), problems + DescribeLive(m_services.Ledger()));
}

void CInboundRig::CheckPluginAnswers() const {
    int64_t received = 0;
    for (size_t i = 0; i < kMaxPlugins; ++i) {
        for (const container::CRecordingPlugin::Record& record : m_plugins[i].plugin->Received()) {
            // Unregistering removes nothing from m_pluginOfSendId, so an answer that arrived under
            // an earlier ID still finds its owner.
            const auto owner = m_pluginOfSendId.find(record.sendId);
            QV_FUZZ_CHECK(owner != m_pluginOfSendId.end() && owner->second == i,
                          std::string(kPluginNames[i]) + " received an answer to " + std::to_string(record.sendId));
            ++received;
        }
    }
    // The totals must agree as well: an answer counted as passed on but not recorded by a plug-in
    // fails here, although each recorded one has the right owner.
    QV_FUZZ_CHECK(received == m_channel->GetRelay().AsyCounters().ans_can_transfer.Load(),
                  std::to_string(received) + " answers received; " + Show(m_channel->GetRelay().AsyCounters()));
}

void CInboundRig::CheckCounters() const {
    const qv::TransferCounters& syn = m_channel->GetRelay().SynCounters();
    const qv::TransferCounters& asy = m_channel->GetRelay().AsyCounters();
    const std::string both = "SYNSend " + Show(syn) + "; ASYSend " + Show(asy);
    QV_FUZZ_CHECK(syn.enter.Load() == m_syncSends, both);
    // Every send that entered ends as transferred or not: 5 entered may be 3 and 2, but not 3 and
    // 1.
    QV_FUZZ_CHECK(syn.enter.Load() == syn.can_transfer.Load() + syn.cant_transfer.Load(), both);
    QV_FUZZ_CHECK(syn.ans_can_transfer.Load() == m_syncAnswers.load(), both);
    // Only an upper bound: 3 answers entered with 1 passed on and 1 not is accepted here, while
    // the same numbers fail the asynchronous equality below.
    QV_FUZZ_CHECK(syn.ans_can_transfer.Load() + syn.ans_cant_transfer.Load() <= syn.ans_enter.Load(), both);
    QV_FUZZ_CHECK(asy.enter.Load() == m_asyncSends, both);
    QV_FUZZ_CHECK(asy.enter.Load() == asy.can_transfer.Load() + asy.cant_transfer.Load(), both);
    QV_FUZZ_CHECK(asy.ans_enter.Load() == asy.ans_can_transfer.Load() + asy.ans_cant_transfer.Load(), both);
}

void CInboundRig::CheckSendTables() const {
    qv::SendIDPool* syn = m_channel->GetRelay().WaitSlots().Pool();
    // All senders have returned, so none may still hold an ID, whether it was answered, timed out
    // or was refused.
    QV_FUZZ_CHECK(syn->Free() == syn->Capacity(), "a synchronous send ID was not given back");
    int32_t registered = 0;
    for (const Plugin& entry : m_plugins) {
        registered += entry.sendId != 0 ? 1 : 0;
    }
    qv::SendIDPool* asy = m_channel->GetRelay().Registry().Pool();
    // Each registered plug-in holds one ID: with a capacity of 8 and two registered, 6 must be
    // free.
    QV_FUZZ_CHECK(asy->Free() == asy->Capacity() - registered, "asynchronous send IDs out of step");
    const qv::SyncWaitSlot* slots = m_channel->GetRelay().WaitSlots().Slots();
    // The bound is inclusive because the table has one slot more than the capacity: a capacity of
    // 8 means slots 0 to 8.
    for (int32_t i = 0; i <= m_channel->GetRelay().SendIdCapacity(); ++i) {
        const uint32_t phase = qv::slot_word::PhaseOf(slots[i].m_word.load());
        const bool idle = phase == qv::slot_word::kNeverLent || phase == qv::slot_word::kIdle;
        // A resting phase is not enough; an answer pointer left in the slot would be a message
        // that no sender collected.
        QV_FUZZ_CHECK(idle && slots[i].m_answer.load() == nullptr, "wait slot " + std::to_string(i) + " busy");
    }
}

}  // namespace qvfuzz
