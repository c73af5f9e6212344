// CQVChannelImpl: the hand-off to the router, start and stop.
#include <algorithm>
#include <chrono>

#include "relay/message_fields.h"
#include "relay/trace.h"
#include "shell/channel.h"
#include "shell/channel_thread.h"
#include "shell/log_records.h"
#include "shell/status_control.h"

namespace qv {

namespace {

// How long OnStop waits for all workers together.
constexpr int32_t kStopWaitMs = 5000;

}  // namespace

int32_t CQVChannelImpl::SendToRouter(IEsbMessage* message) noexcept {
    if (m_router == nullptr) {
        return 1;
    }
    WriteString(message, kRoutingItem, kRoutingChannelName, m_name);
    WriteString(message, kRoutingItem, kRoutingServerKey, m_serverKey);
    TracePoint(m_traceWriter, m_outFilter, message, kLabelChannelToRouter);
    return m_router->SendMsg(message, this) != 0 ? 1 : 0;
}

void CQVChannelImpl::OnStart() noexcept {
    // Only an initialised channel starts, and only once.
    if (!IsInitialised() || m_statusControl->GetStatus() != STATUS_CREATED) {
        return;
    }
    m_statusControl->SetStatus(STATUS_STARTING);
    if (IEsbMessage* request = m_messageFactory->NewMessage()) {
        request->Prepare(kRegistrationKind, kRegistrationVariant);
        if (SendToRouter(request) != 0) {
            LogRecord(log::kWhereOnStart, log::kRouterRefused, log::kTextRegistrationRefused);
            request->Release();
        }
    } else {
        LogRecord(log::kWhereOnStart, log::kNoRegistrationMessage, log::kTextNoRegistrationMessage);
    }
    // Recorded before any worker runs, so a worker's STATUS_READY stays last.
    m_statusControl->SetStatus(STATUS_STARTED);
    for (int32_t i = 0; i < m_workerCount; ++i) {
        m_workers[i].Start();
        m_workerHandles[i] = m_workers[i].GetId();
    }
}

bool CQVChannelImpl::HasStarted() const noexcept {
    return IsInitialised() && m_statusControl->GetStatus() != STATUS_CREATED;
}

uint32_t CQVChannelImpl::OnStop() noexcept {
    if (!HasStarted()) {
        return CORLA2::kWaitAllEnded;
    }
    RaiseStopFlag();
    // No answer will be delivered any more: waiting senders end now rather
    // than at their time-out, or never, for those that wait without limit.
    ReleaseSyncWaiters();
    return WaitForWorkers(kStopWaitMs);
}

void CQVChannelImpl::RaiseStopFlag() noexcept {
    // Once the flag is up, workers leave their queues after the message in
    // hand: a push then could wait for room that nobody makes any more.
    if (m_stopFlag.load() != 0) {
        return;
    }
    // A null message wakes a worker blocked in Pop; the flag then ends it.
    // Pushed while the workers still drain, so a full queue makes room.
    for (int32_t i = 0; i < m_workerCount; ++i) {
        m_workerQueues[i]->Push(nullptr, 0);
    }
    m_stopFlag.store(1);
}

uint32_t CQVChannelImpl::WaitForWorkers(int32_t timeoutMs) noexcept {
    // One wait takes at most kMaxWaitHandles handles, so larger pools wait in
    // batches, all within the one overall limit.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int32_t first = 0; first < m_workerCount; first += static_cast<int32_t>(CORLA2::kMaxWaitHandles)) {
        const auto count = static_cast<uint32_t>(
            std::min<int32_t>(m_workerCount - first, static_cast<int32_t>(CORLA2::kMaxWaitHandles)));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto leftMs = static_cast<int32_t>(std::max<int64_t>(left.count(), 0));
        const uint32_t result = CORLA2::WaitForThreads(count, &m_workerHandles[first], leftMs);
        if (result != CORLA2::kWaitAllEnded) {
            return result;
        }
    }
    return CORLA2::kWaitAllEnded;
}

void CQVChannelImpl::StopWorkersBeforeTeardown() noexcept {
    if (!HasStarted()) {
        return;
    }
    // Whatever OnStop did or did not do, nothing is freed while a worker
    // runs or a synchronous sender is still inside the channel. After a
    // stop that ended every worker, this only finds them ended.
    RaiseStopFlag();
    ReleaseSyncWaiters();
    for (int32_t i = 0; i < m_workerCount; ++i) {
        m_workers[i].Stop(-1);
    }
    WaitForSyncSendersToLeave(kStopWaitMs);
}

void CQVChannelImpl::LogRecord(const char* where, int32_t code, const char* text) noexcept {
    if (m_logService != nullptr) {
        m_logService->Log(where, code, text);
    }
}

}  // namespace qv
