// CQVChannelImpl: start and stop.
#include "core/log_records.h"
#include "core/message_access.h"
#include "shell/channel.h"

namespace qv {

void CQVChannelImpl::OnStart() noexcept {
    // Only an initialised channel starts, and only once.
    if (!IsInitialised() || m_statusControl.GetStatus() != STATUS_CREATED) {
        return;
    }
    m_statusControl.SetStatus(STATUS_STARTING);
    if (IEsbMessage* request = m_messageFactory->NewMessage()) {
        request->Prepare(kRegistrationKind, kRegistrationVariant);
        if (m_relay.HandOff().Send(request) != 0) {
            m_log.Record(log::kWhereOnStart, log::kRouterRefused, log::kTextRegistrationRefused);
            request->Release();
        }
    } else {
        m_log.Record(log::kWhereOnStart, log::kNoRegistrationMessage, log::kTextNoRegistrationMessage);
    }
    // Recorded before any worker runs, so a worker's STATUS_READY stays last.
    m_statusControl.SetStatus(STATUS_STARTED);
    m_relay.Workers().Start();
}

bool CQVChannelImpl::HasStarted() const noexcept {
    return IsInitialised() && m_statusControl.GetStatus() != STATUS_CREATED;
}

uint32_t CQVChannelImpl::OnStop() noexcept {
    if (!HasStarted()) {
        return CORLA2::kWaitAllEnded;
    }
    m_relay.BeginStop();
    return m_relay.Workers().WaitForWorkers(kStopWaitMs);
}

}  // namespace qv
