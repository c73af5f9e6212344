// Relay: construction, allocation and the stop steps.
#include "relay/relay.h"

#include "core/log_records.h"

namespace qv {

Relay::Relay(const RelaySetup& setup) noexcept
    : m_setup(setup), m_handOff(setup.sender, setup.name, setup.serverKey, m_tracer), m_workers(*this) {}

void Relay::Configure(const RelaySizes& sizes) noexcept {
    m_sizes = sizes;
    m_workers.SetCount(sizes.workerCount);
}

bool Relay::Allocate(IEsbMessageFactory* factory) noexcept {
    if (!m_workers.Allocate(factory, m_sizes.maxWaiting, m_sizes.maxDelay) ||
        !m_registry.Allocate(m_sizes.sendIdCapacity) || !m_waitSlots.Allocate(m_sizes.sendIdCapacity)) {
        Free();
        return false;
    }
    return true;
}

void Relay::Free() noexcept {
    m_workers.Free();
    m_registry.Free();
    m_waitSlots.Free();
}

void Relay::BeginStop() noexcept {
    m_workers.RaiseStopFlag();
    // No answer will be delivered any more: waiting senders end now rather
    // than at their time-out, or never, for those that wait without limit.
    m_waitSlots.ReleaseWaiters();
}

bool Relay::FinishStopBeforeTeardown(int32_t timeoutMs) noexcept {
    m_workers.JoinWorkers();
    // Workers that ended entered nothing; closed after them, so that their
    // last deliveries could still send.
    m_gate.Close();
    if (m_gate.Inside() == 0) {
        return true;
    }
    // Outside the container's contract, but no reason to crash it: a sender
    // the stop released leaves at once, one blocked in the router or a
    // service may still come back.
    m_setup.log.Record(log::kWhereTeardown, log::kCallersInsideAtTeardown, log::kTextCallersInsideAtTeardown);
    if (m_gate.AwaitEmpty(timeoutMs)) {
        return true;
    }
    m_setup.log.Record(log::kWhereTeardown, log::kCallersInsideAtTeardown, log::kTextChannelLeftAllocated);
    return false;
}

}  // namespace qv
