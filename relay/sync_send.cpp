// Relay: synchronous send and the wait for its answer.
#include <algorithm>
#include <chrono>

#include "core/channel_status.h"
#include "core/log_records.h"
#include "core/message_access.h"
#include "host/os/os.h"
#include "relay/relay.h"

namespace qv {

namespace {

// How long a waiting worker blocks in its own queue before it looks at its
// slot again, when the answer is delivered by another worker.
constexpr int32_t kWorkerWaitSliceMs = 1;

// Synchronous sends waiting on this thread, which is one of the channel's
// workers: each level is a delivery made while the level below waited.
CORLA2::CThreadValue& NestedSyncSends() noexcept {
    static CORLA2::CThreadValue nested;
    return nested;
}

// Writes the sent flag when the caller gave one.
IEsbMessage* Finish(bool* sent, bool routerTookRequest, IEsbMessage* answer) noexcept {
    if (sent != nullptr) {
        *sent = routerTookRequest;
    }
    return answer;
}

}  // namespace

IEsbMessage* Relay::SYNSendRecvMsg(IEsbMessage* request, bool* sent, int32_t timeoutMs) noexcept {
    const EntryPass pass(m_gate);
    if (!pass.Admitted()) {
        return Finish(sent, false, nullptr);  // the channel is being destroyed
    }
    CountEvent(m_synCounters.enter);
    if (m_setup.status.GetStatus() < STATUS_READY || request == nullptr) {
        CountEvent(m_synCounters.cant_transfer);
        return Finish(sent, false, nullptr);
    }
    m_tracer.In(request, kLabelSyncRequest);
    if (!m_waitSlots.IsAllocated()) {
        CountEvent(m_synCounters.cant_transfer);
        m_setup.log.Record(log::kWhereSynSend, log::kNoSyncSendId, log::kTextSyncPoolMissing);
        return Finish(sent, false, nullptr);
    }
    const int32_t worker = m_workers.WorkerOfThisThread();
    if (worker >= 0 && NestedSyncSends().Get() >= static_cast<uintptr_t>(kMaxNestedSyncSends)) {
        CountEvent(m_synCounters.cant_transfer);
        m_setup.log.Record(log::kWhereSynSend, log::kSyncNestedTooDeep, log::kTextSyncNestedTooDeep);
        return Finish(sent, false, nullptr);
    }
    const int32_t sendId = m_waitSlots.Lend();
    if (sendId == 0) {
        CountEvent(m_synCounters.cant_transfer);
        m_setup.log.Record(log::kWhereSynSend, log::kNoSyncSendId, log::kTextSyncPoolExhausted);
        return Finish(sent, false, nullptr);
    }

    WriteInt(request, kRoutingItem, kRoutingSendId, sendId);
    if (m_handOff.Send(request) != 0) {
        CountEvent(m_synCounters.cant_transfer);
        m_setup.log.Record(log::kWhereSynSend, log::kRouterRefused, log::kTextSendToRouterFailed);
        // The slot was armed while the router decided: an answer carrying
        // this send ID (a guessed or stray one, since the request never
        // left) may already sit there, and is nobody's to receive.
        if (IEsbMessage* stray = m_waitSlots.Disarm(sendId)) {
            stray->Release();
        }
        m_waitSlots.GiveBack(sendId);
        return Finish(sent, false, nullptr);  // the caller keeps its stamped request
    }
    CountEvent(m_synCounters.can_transfer);

    const bool signalled = WaitForAnswer(sendId, timeoutMs, worker);
    if (!signalled) {
        m_setup.log.Record(log::kWhereSynSend, log::kSyncTimeout, log::kTextSyncTimeout);
    }
    IEsbMessage* answer = m_waitSlots.Disarm(sendId);
    if (!signalled || answer == nullptr) {
        // A signal without an answer is the stop ending the wait, which ends
        // as a time-out does. An answer that slipped in after the time-out
        // is not handed out.
        if (signalled) {
            m_setup.log.Record(log::kWhereSynSend, log::kSyncTimeout, log::kTextSyncTimeout);
        }
        if (answer != nullptr) {
            answer->Release();
        }
        m_waitSlots.GiveBack(sendId);
        return Finish(sent, true, nullptr);
    }
    CountEvent(m_synCounters.ans_can_transfer);
    m_tracer.Out(answer, kLabelSyncAnswer);
    m_waitSlots.GiveBack(sendId);
    return Finish(sent, true, answer);
}

bool Relay::WaitForAnswer(int32_t sendId, int32_t timeoutMs, int32_t worker) noexcept {
    if (worker < 0) {
        return m_waitSlots.Wait(sendId, timeoutMs);
    }
    // A worker that only waited would leave its own queue undrained, and
    // round-robin may have put the answer there: it delivers what comes in
    // order, as its loop would, until its own answer is in the slot.
    CORLA2::CThreadValue& nested = NestedSyncSends();
    nested.Set(nested.Get() + 1);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    bool signalled = false;
    for (;;) {
        if (m_waitSlots.Wait(sendId, 0)) {
            signalled = true;
            break;
        }
        int32_t leftMs = -1;  // no limit
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                break;
            }
            leftMs = static_cast<int32_t>(left);  // at most timeoutMs
        }
        if (m_workers.IsStopping()) {
            // Workers pop nothing more; the stop's release of every waiter
            // follows the flag.
            signalled = m_waitSlots.Wait(sendId, leftMs);
            break;
        }
        m_workers.DeliverNext(worker, leftMs < 0 ? kWorkerWaitSliceMs : std::min(leftMs, kWorkerWaitSliceMs));
    }
    nested.Set(nested.Get() - 1);
    return signalled;
}

}  // namespace qv
